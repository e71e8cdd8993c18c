// Programs started for the assistant or the bridge get only their standard streams:
// a socket of ours they kept open would outlive this program.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

using namespace std::chrono_literals;

// A descriptor opened without close-on-exec, as libraries sometimes do.
class InheritableFd {
 public:
  InheritableFd() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~InheritableFd() { ::close(fd_); }
  // A shell line whose exit status says whether the descriptor reached the shell.
  std::string probe() const { return "test -e /proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

TEST(Spawn, ARunProgramGetsNoDescriptorOfOurs) {
  InheritableFd fd;
  auto result = run_process({.argv = {"/bin/sh", "-c", fd.probe()}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->exited);
  EXPECT_EQ(result->exit_code, 1);
}

TEST(Spawn, ADetachedProgramGetsNoDescriptorOfOurs) {
  InheritableFd fd;
  olink::testing::TempDir dir;
  const auto answer = dir / "answer";
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", fd.probe() + "; echo $? > '" + answer.string() + ".new' && mv '" +
                                                  answer.string() + ".new' '" + answer.string() + "'"}));
  for (int i = 0; i < 500 && !std::filesystem::exists(answer); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(answer));
  EXPECT_EQ(olink::testing::read_text(answer), "1\n");
}

// Whoever reads our output to its end must not wait for a program we started.
TEST(Spawn, ADetachedProgramHasTheNullDeviceForItsStandardDescriptors) {
  olink::testing::TempDir dir;
  const auto answer = dir / "answer";
  // Read before any redirection, which the shell may apply to itself.
  const std::string read = "out=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$out\"";
  ASSERT_TRUE(start_detached({"/bin/sh", "-c", read + " > '" + answer.string() + ".new' && mv '" + answer.string() +
                                                  ".new' '" + answer.string() + "'"}));
  for (int i = 0; i < 500 && !std::filesystem::exists(answer); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(answer));
  EXPECT_EQ(olink::testing::read_text(answer), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(Spawn, ANameChangedTwiceTakesItsLastChange) {
  olink::testing::ScopedEnv outer("OLINK_SPAWN_PROBE", "outer");
  auto result = run_process({.argv = {"/bin/sh", "-c", "env | grep -c '^OLINK_SPAWN_PROBE='; echo \"$OLINK_SPAWN_PROBE\""},
                             .env_changes = {{"OLINK_SPAWN_PROBE", "first"}, {"OLINK_SPAWN_PROBE", "last"}}});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->output, "1\nlast\n");
  auto removed = run_process({.argv = {"/bin/sh", "-c", "echo \"${OLINK_SPAWN_PROBE-unset}\""},
                              .env_changes = {{"OLINK_SPAWN_PROBE", "first"}, {"OLINK_SPAWN_PROBE", std::nullopt}}});
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(removed->output, "unset\n");
}

}  // namespace
}  // namespace olink::platform
