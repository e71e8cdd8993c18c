#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/testing.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The numbers 1 to `count`, one a line, as `seq` prints them.
std::string numbers(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += std::to_string(i) + "\n";
  return out;
}

// True once the process is gone or only waits to be reaped.
bool ended(const std::string& pid) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 2, 1) == "Z") return true;
  }
  return false;
}

class Running : public ::testing::Test {
 protected:
  olink::testing::TempDir first, second;
  Folders folders = {first.str(), second.str()};
};

TEST_F(Running, CommandLengthIsBounded) {
  const std::string at_limit = "echo " + std::string(3995, 'x');
  ASSERT_EQ(at_limit.size(), 4000u);
  struct Case {
    std::string command;
    bool runs;
  } cases[] = {
      {at_limit, true},
      {"  \n" + at_limit + "\t ", true},
      {at_limit + "x", false},
      {"", false},
      {" \t\r\n ", false},
  };
  for (const auto& c : cases) {
    auto ran = run({c.command}, folders);
    if (c.runs) {
      ASSERT_TRUE(ran) << ran.error().text;
      EXPECT_EQ(ran->output, std::string(3995, 'x') + "\n");
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().text, "give one command of at most 4000 characters");
    }
  }
}

TEST_F(Running, KeepsTheLast64KiBOfOutput) {
  const std::string all = numbers(100'000);
  struct Case {
    std::size_t bytes;
    bool truncated;
  } cases[] = {{100'000, true}, {65'536, false}, {65'535, false}};
  for (const auto& c : cases) {
    auto ran = run({"seq 1 100000 | head -c " + std::to_string(c.bytes)}, folders);
    ASSERT_TRUE(ran) << ran.error().text;
    const std::string sent = all.substr(0, c.bytes);
    EXPECT_EQ(ran->output, sent.substr(sent.size() - std::min<std::size_t>(sent.size(), 65'536))) << c.bytes;
    EXPECT_EQ(ran->truncated, c.truncated) << c.bytes;
    EXPECT_FALSE(ran->timed_out);
  }
}

TEST_F(Running, ExitCodeAndBothOutputsInOrder) {
  auto ran = run({"echo out; echo err >&2; echo more; exit 3"}, folders);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(to_json(*ran).dump(), R"({"exitCode":3,"output":"out\nerr\nmore\n"})");
}

TEST_F(Running, AProcessEndedByASignalReports128PlusItsNumber) {
  auto ran = run({"kill -TERM $$"}, folders);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(ran->exit_code, 128 + 15);
  EXPECT_FALSE(ran->timed_out);
}

TEST_F(Running, InvalidOutputBytesBecomeReplacementCharacters) {
  auto ran = run({R"(printf 'a\377b')"}, folders);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(ran->output, "a\xff" "b");
  EXPECT_EQ(to_json(*ran).dump(), R"({"exitCode":0,"output":"a)" "\xef\xbf\xbd" R"(b"})");
}

TEST_F(Running, RunsInTheFirstFolderOrTheCurrentOne) {
  auto ran = run({"pwd"}, folders);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(ran->output, first.str() + "\n");

  auto without = run({"pwd"}, {});
  ASSERT_TRUE(without) << without.error().text;
  EXPECT_EQ(without->output, fs::current_path().string() + "\n");
}

TEST_F(Running, TheLimitKillsEverythingTheCommandStarted) {
  const auto started = std::chrono::steady_clock::now();
  auto ran = run({"sleep 30 & echo $!; wait"}, folders, 300ms);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_EQ(ran->exit_code, 1);
  const std::string child = ran->output.substr(0, ran->output.find('\n'));
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(ended(child)) << "sleep " << child << " still runs";
  EXPECT_EQ(to_json(*ran).dump(), R"({"exitCode":1,"output":")" + child + R"(\n","timedOut":true})");
}

TEST_F(Running, AFolderThatIsGoneIsAnError) {
  auto ran = run({"true"}, {(first.path() / "gone").string()});
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace olink::tools
