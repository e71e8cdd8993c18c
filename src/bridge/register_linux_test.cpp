// Host registration the Linux way: the manifest beside the executable and in each
// browser's folder, in a home of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "testing/testing.h"

namespace olink::bridge {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class Registration : public ::testing::Test {
 protected:
  std::vector<fs::path> browser_manifests() const {
    fs::path base = home.config_dir().parent_path();
    return {base / "google-chrome/NativeMessagingHosts/com.brask.orvane.json",
            base / "chromium/NativeMessagingHosts/com.brask.orvane.json",
            base / "microsoft-edge/NativeMessagingHosts/com.brask.orvane.json"};
  }

  olink::testing::FakeHome home;
  olink::testing::TempDir install;
  // Blanks in the path, as in a folder named by a person.
  std::string executable = (install / "Orvane Link" / "orvane link").string();
};

TEST_F(Registration, WritesBesideTheExecutableAndForEachBrowser) {
  fs::create_directories(install / "Orvane Link");
  // One browser has its folder already, with its own things in it.
  fs::path chrome = home.config_dir().parent_path() / "google-chrome";
  olink::testing::write_text(chrome / "Local State", "{}");
  ASSERT_TRUE(register_host(executable));
  std::vector<fs::path> written = browser_manifests();
  written.push_back(install / "Orvane Link" / "com.brask.orvane.json");
  for (const fs::path& path : written) {
    EXPECT_EQ(olink::testing::read_text(path), manifest(executable)) << path;
    EXPECT_EQ(mode_of(path), 0644u) << path;
  }
  // Registering again replaces the files.
  ASSERT_TRUE(register_host(executable));

  unregister_host(executable);
  for (const fs::path& path : written) EXPECT_FALSE(fs::exists(path)) << path;
  // Folders made for browsers that were never there go; a browser's own stays.
  EXPECT_FALSE(fs::exists(home.config_dir().parent_path() / "chromium"));
  EXPECT_FALSE(fs::exists(home.config_dir().parent_path() / "microsoft-edge"));
  EXPECT_TRUE(fs::exists(chrome / "Local State"));
}

TEST_F(Registration, AnInstallFolderThatCannotBeWrittenStillRegistersForTheBrowsers) {
  olink::testing::write_text(install / "not a folder", "");
  auto registered = register_host((install / "not a folder" / "orvane-link").string());
  EXPECT_FALSE(registered);
  for (const fs::path& path : browser_manifests()) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace olink::bridge
