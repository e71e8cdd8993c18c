#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace olink::testing {
namespace {

// What a test sets reaches the C library, the system's own block and the programs
// started from here.
TEST(ScopedEnvWindows, SeenByTheLibraryTheSystemAndChildren) {
  {
    ScopedEnv set("OLINK_TEST_VALUE", "42");
    EXPECT_STREQ(std::getenv("OLINK_TEST_VALUE"), "42");
    EXPECT_EQ(GetEnvironmentVariableW(L"OLINK_TEST_VALUE", nullptr, 0), 3u);
    EXPECT_EQ(_wsystem(L"exit %OLINK_TEST_VALUE%"), 42);
  }
  EXPECT_EQ(std::getenv("OLINK_TEST_VALUE"), nullptr);
  EXPECT_EQ(GetEnvironmentVariableW(L"OLINK_TEST_VALUE", nullptr, 0), 0u);
}

TEST(FakeHomeWindows, ThePlacesAndTheirVariables) {
  FakeHome home;
  EXPECT_STREQ(std::getenv("USERPROFILE"), home.home().string().c_str());
  EXPECT_EQ(std::string(std::getenv("HOMEDRIVE")) + std::getenv("HOMEPATH"), home.home().string());
  EXPECT_STREQ(std::getenv("LOCALAPPDATA"), home.data_home().string().c_str());
  EXPECT_EQ(home.config_dir(), home.data_home() / "Orvane Link");
  EXPECT_TRUE(std::filesystem::is_directory(home.home()));
}

}  // namespace
}  // namespace olink::testing
