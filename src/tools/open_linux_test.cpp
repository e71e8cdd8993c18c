// Opening for real, with stand-in openers found on the search path.

#include <gtest/gtest.h>

#include <thread>

#include "testing/testing.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

class OpeningLinux : public ::testing::Test {
 protected:
  olink::testing::FakeHome home;
  Folders folders = {home.home().string()};
};

TEST_F(OpeningLinux, StartsThePlannedCommand) {
  // A stand-in opener that records its arguments, found first on the search path.
  olink::testing::TempDir bin;
  const fs::path record = bin.path() / "args";
  write_text(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.string() + ".part && /bin/mv " +
                                          record.string() + ".part " + record.string() + "\n");
  fs::permissions(bin.path() / "xdg-open", fs::perms(0755));
  olink::testing::ScopedEnv path("PATH", bin.str());

  auto opened = open({"url", "HTTPS://example.com/a b"}, folders);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(to_json(*opened).dump(), R"({"kind":"url","target":"https://example.com/a%20b"})");
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(record), "https://example.com/a%20b\n");
}

TEST_F(OpeningLinux, AnOpenerThatCannotStartIsAnError) {
  olink::testing::TempDir empty;
  olink::testing::ScopedEnv path("PATH", empty.str());
  auto unstarted = open({"url", "https://example.com"}, folders);
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().text, "could not open it on this computer");
  auto path_as_app = open({"app", "/bin/sh"}, folders);
  ASSERT_FALSE(path_as_app);
  EXPECT_EQ(path_as_app.error().text, "give the app's name, not a path");
}

}  // namespace
}  // namespace olink::tools
