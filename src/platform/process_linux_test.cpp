// Programs started for the assistant or the bridge get only their standard streams:
// a socket of ours they kept open would outlive this program.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/threads.h"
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

// What a detached shell running `line` printed; empty when it printed nothing in time.
std::string detached_answer(const std::string& line) {
  olink::testing::TempDir dir;
  const std::string answer = (dir / "answer").string();
  // Printed only once `line` ran, so that the shell's own output is still ours while
  // it runs; moved into place whole, so that it is never read half written.
  const std::string print = "out=$(" + line + "); echo \"$out\" > '" + answer + ".new' && mv '" + answer + ".new' '" + answer + "'";
  if (!start_detached({"/bin/sh", "-c", print})) {
    return "";
  }
  for (int i = 0; i < 500 && !std::filesystem::exists(answer); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(answer) ? olink::testing::read_text(answer) : "";
}

TEST(Spawn, ADetachedProgramGetsNoDescriptorOfOurs) {
  InheritableFd fd;
  EXPECT_EQ(detached_answer(fd.probe() + "; echo $?"), "1\n");
}

// Whoever reads our output to its end must not wait for a program we started.
TEST(Spawn, ADetachedProgramHasTheNullDeviceForItsStandardDescriptors) {
  EXPECT_EQ(detached_answer("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2"), "/dev/null\n/dev/null\n/dev/null\n");
}

// The batch class is for our own threads (the relay's calls), never for the programs
// they start, which may be the person's.
TEST(Spawn, ProgramsStartedFromBatchWorkRunInTheUsualClass) {
  const std::string scheduling = "chrt -p $$ | sed -n 's/.*policy: //p'";
  std::thread([&] {
    run_as_batch_work();
    EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
    auto ran = run_process({.argv = {"/bin/sh", "-c", scheduling}});
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(ran->output, "SCHED_OTHER\n");
    EXPECT_EQ(detached_answer(scheduling), "SCHED_OTHER\n");
  }).join();
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);  // only the thread that asked
}

// A signal we ignore (SIGPIPE, once the screen is used) is the program's own to take
// as it likes.
TEST(Spawn, ProgramsStartedGetTheSignalsWeIgnoreAtTheirDefault) {
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  // The ignored signals of the shell that runs this, as a hexadecimal mask.
  const std::string ignored = "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status";
  auto ran = run_process({.argv = {"/bin/sh", "-c", ignored}});
  const std::string detached = detached_answer(ignored);
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(ran) << ran.error().text;
  const std::uint64_t pipe_bit = std::uint64_t{1} << (SIGPIPE - 1);
  EXPECT_EQ(std::stoull(ran->output, nullptr, 16) & pipe_bit, 0u) << ran->output;
  ASSERT_FALSE(detached.empty());
  EXPECT_EQ(std::stoull(detached, nullptr, 16) & pipe_bit, 0u) << detached;
}

// A process bound to some processors counts only those.
TEST(Processors, OnlyThoseTheThreadMayRunOn) {
  std::thread([] {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(processors_to_run_on(), static_cast<std::size_t>(CPU_COUNT(&set)));
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(processors_to_run_on(), 1u);
  }).join();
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
