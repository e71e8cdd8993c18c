// What the real executable leaves for the browsers, the Linux way.
#include "app/program_testing.h"
#include "bridge/bridge.h"

namespace olink::app {
namespace {

namespace fs = std::filesystem;

using RunCommand = ProgramTest;

TEST_F(RunCommand, RegistersTheHostForItself) {
  pair();
  run({"run"});  // ends at once here: there is no device key
  for (const char* browser : {"google-chrome", "chromium", "microsoft-edge"}) {
    auto manifest = olink::testing::read_text(home.config_dir().parent_path() / browser /
                                              "NativeMessagingHosts/com.brask.orvane.json");
    EXPECT_EQ(manifest, bridge::manifest(fs::canonical(OLINK_EXECUTABLE).string())) << browser;
  }
}

}  // namespace
}  // namespace olink::app
