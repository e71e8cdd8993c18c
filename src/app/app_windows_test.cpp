// What the real executable leaves for the browsers, the Windows way: the manifest beside
// it and a key for each browser, in the test's own Wine prefix or test account.
#include "app/program_testing.h"
#include "bridge/bridge.h"
#include "platform/registry.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

class RunCommand : public ProgramTest {
 protected:
  void TearDown() override { bridge::unregister_host(executable); }

  const std::string executable = fs::canonical(OLINK_EXECUTABLE).string();
};

TEST_F(RunCommand, RegistersTheHostForItself) {
  pair();
  run({"run"});  // ends at once here: there is no device key
  const fs::path beside = fs::path(executable).parent_path() / "com.brask.orvane.json";
  EXPECT_EQ(olink::testing::read_text(beside), bridge::manifest(executable));
  for (const char* key : {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.brask.orvane",
                          "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.brask.orvane"}) {
    auto named = registry::text(registry::Root::current_user, key, "");
    ASSERT_TRUE(named && *named) << key;
    EXPECT_EQ(**named, beside.string()) << key;
  }
}

}  // namespace
}  // namespace olink::app
