#include "platform/places.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;
using olink::testing::write_text;

class KnownFolders : public ::testing::Test {
 protected:
  fs::path user_dirs() const { return home.config_dir().parent_path() / "user-dirs.dirs"; }
  std::string at_home(const std::string& name) const { return (home.home() / name).string(); }
  olink::testing::FakeHome home;
};

TEST_F(KnownFolders, UsualPlacesWithoutFile) {
  std::vector<KnownFolder> expected = {
      {"Desktop", at_home("Desktop")}, {"Documents", at_home("Documents")}, {"Downloads", at_home("Downloads")},
      {"Pictures", at_home("Pictures")}, {"Music", at_home("Music")},       {"Videos", at_home("Videos")},
  };
  EXPECT_EQ(known_folders(), expected);
}

TEST_F(KnownFolders, FileMovesAndSwitchesOff) {
  write_text(user_dirs(),
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME\"\n"
             "XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Incoming/\"\n"
             "XDG_PICTURES_DIR=\"$HOMEPictures\"\n"
             "XDG_MUSIC_DIR=\"Music\"\n"
             "XDG_VIDEOS_DIR=\"/old\"\n"
             "  XDG_VIDEOS_DIR=\"/media/films\"\n");
  std::vector<KnownFolder> expected = {
      {"Documents", "/data/My \"Docs\""},
      {"Downloads", at_home("Incoming")},
      {"Pictures", at_home("Pictures")},  // not a value this file may hold
      {"Music", at_home("Music")},
      {"Videos", "/media/films"},  // the later line wins
  };
  EXPECT_EQ(known_folders(), expected);
}

TEST_F(KnownFolders, RelativeConfigHomeFallsBackToDotConfig) {
  olink::testing::ScopedEnv relative("XDG_CONFIG_HOME", "config");
  write_text(home.home() / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/music\"\n");
  auto folders = known_folders();
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders[4], (KnownFolder{"Music", "/srv/music"}));
}

TEST_F(KnownFolders, ReadAnewOnEveryCall) {
  EXPECT_EQ(known_folders()[1].path, at_home("Documents"));
  write_text(user_dirs(), "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(known_folders()[1].path, "/srv/docs");
}

TEST(KnownFoldersNoHome, NoneWithoutHome) {
  olink::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(known_folders().empty());
}

}  // namespace
}  // namespace olink::platform
