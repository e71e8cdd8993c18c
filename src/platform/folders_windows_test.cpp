#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include "platform/known_folder_windows.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;
using olink::testing::ScopedEnv;

TEST(FoldersWindows, FromTheHomesVariables) {
  olink::testing::FakeHome home;
  EXPECT_EQ(home_dir(), home.home());
  EXPECT_EQ(config_dir(), home.config_dir());
  EXPECT_EQ(config_dir().filename(), "Orvane Link");
  EXPECT_EQ(data_home(), home.data_home());
  EXPECT_EQ(data_dir(), home.home() / ".orvane");
  EXPECT_EQ(default_folder(), home.home() / "Orvane");
  EXPECT_EQ(os_name(), "windows");
}

TEST(FoldersWindows, ConfigFolderWithoutLocalAppData) {
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(config_dir(), fs::path("Orvane Link"));
  // Where programs go still has an answer: the shell's folder.
  auto data = data_home();
  ASSERT_TRUE(data) << data.error().text;
  EXPECT_EQ(*data, fs::path(known_folder(FOLDERID_LocalAppData)));
}

TEST(FoldersWindows, HomeFromTheShellWithoutUserProfile) {
  ScopedEnv unset("USERPROFILE", std::nullopt);
  auto home = home_dir();
  ASSERT_TRUE(home) << home.error().text;
  EXPECT_TRUE(home->is_absolute());
  EXPECT_EQ(*home, fs::path(known_folder(FOLDERID_Profile)));
}

TEST(FoldersWindows, NamesBeyondTheCodePage) {
  olink::testing::TempDir dir;
  const std::string local = dir.str() + "\\D\xc3\xa4t\xc3\xa4 \xe6\x96\x87";  // "Dätä 文"
  ScopedEnv set("LOCALAPPDATA", local);
  EXPECT_EQ(config_dir().wstring(), dir.path().wstring() + L"\\D\u00e4t\u00e4 \u6587\\Orvane Link");
}

}  // namespace
}  // namespace olink::platform
