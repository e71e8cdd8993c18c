// The profile's own names and hidden items are protected on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/paths.h"
#include "testing/testing.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;

TEST(ProtectedWindows, TheProfilesOwnNamesAndHiddenItems) {
  olink::testing::FakeHome home;
  const std::string h = home.home().string();
  const auto in_home = [&](std::string_view rest) { return platform::join(h, rest); };
  fs::create_directories(home.home() / "Documents" / "Secret" / "inner");
  ASSERT_TRUE(SetFileAttributesW((home.home() / "Documents" / "Secret").c_str(), FILE_ATTRIBUTE_HIDDEN));
  olink::testing::write_text(home.home() / "Documents" / "system.dat", "s");
  ASSERT_TRUE(SetFileAttributesW((home.home() / "Documents" / "system.dat").c_str(), FILE_ATTRIBUTE_SYSTEM));
  olink::testing::write_text(home.home() / "Documents" / "report.pdf", "r");
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {h, false},
      {in_home("Documents\\report.pdf"), false},
      {in_home("AppData"), true},
      {in_home("appdata\\Local\\x"), true},
      {in_home("NTUSER.DAT"), true},
      {in_home("ntuser"), true},
      {in_home("ntuse"), false},
      {in_home("Start Menu."), true},
      {in_home("start menu .\\Programs"), true},
      {in_home("Templates\\a.dotx"), true},
      {in_home("Documents\\AppData"), false},  // only directly in the home folder
      {in_home("Documents\\.git\\config"), true},
      {in_home("Documents\\Secret"), true},
      {in_home("Documents\\Secret\\inner"), true},
      {in_home("Documents\\system.dat"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::is_protected_in(c.path, h, std::nullopt), c.want) << c.path;
}

TEST(ProtectedWindows, NamesAreComparedWithoutCase) {
  EXPECT_TRUE(detail::same_path("C:\\Users\\Ann\\Documents", "c:/users/ann/documents/"));
  EXPECT_FALSE(detail::same_path("C:\\Users\\Ann\\Documents", "C:\\Users\\Ann\\Documents2"));
}

}  // namespace
}  // namespace olink::tools
