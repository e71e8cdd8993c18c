// Host registration the Windows way: the manifest beside the executable, readable by
// everyone, and a key for each browser under the current user naming it. The keys go
// to the test's own Wine prefix or test account.
#include <gtest/gtest.h>

#include <array>

#include "bridge/bridge.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/testing.h"

namespace olink::bridge {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

constexpr std::array kBrowserKeys{"Software\\Google\\Chrome\\NativeMessagingHosts\\com.brask.orvane",
                                  "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.brask.orvane"};

class Registration : public ::testing::Test {
 protected:
  void TearDown() override { unregister_host(executable); }

  // The manifest each browser's key names; empty for a missing key.
  std::vector<std::string> named_manifests() const {
    std::vector<std::string> named;
    for (const char* key : kBrowserKeys) {
      auto value = registry::text(registry::Root::current_user, key, "");
      named.push_back(value && *value ? **value : "");
    }
    return named;
  }

  olink::testing::TempDir install;
  // Blanks in the path, as in a folder named by a person.
  std::string executable = (install / "Orvane Link" / "orvane link.exe").string();
  std::string beside = (install / "Orvane Link" / "com.brask.orvane.json").string();
};

TEST_F(Registration, WritesBesideTheExecutableAndAKeyForEachBrowser) {
  fs::create_directories(install / "Orvane Link");
  ASSERT_TRUE(register_host(executable));
  EXPECT_EQ(olink::testing::read_text(beside), manifest(executable));
  // A browser may run under any account: everyone reads it, only the person writes it.
  EXPECT_EQ(olink::testing::open_to_others(beside), "open to S-1-1-0: " + beside);
  EXPECT_EQ(named_manifests(), std::vector<std::string>(kBrowserKeys.size(), beside));
  // Registering again replaces the file.
  ASSERT_TRUE(register_host(executable));
  EXPECT_EQ(olink::testing::read_text(beside), manifest(executable));

  unregister_host(executable);
  EXPECT_FALSE(fs::exists(beside));
  for (const char* key : kBrowserKeys) EXPECT_FALSE(registry::exists(registry::Root::current_user, key)) << key;
}

TEST_F(Registration, AnInstallFolderThatCannotBeWrittenStillRegistersForTheBrowsers) {
  olink::testing::write_text(install / "not a folder", "");
  executable = (install / "not a folder" / "orvane-link.exe").string();
  EXPECT_FALSE(register_host(executable));
  const std::string named = platform::join((install / "not a folder").string(), "com.brask.orvane.json");
  EXPECT_EQ(named_manifests(), std::vector<std::string>(kBrowserKeys.size(), named));
}

}  // namespace
}  // namespace olink::bridge
