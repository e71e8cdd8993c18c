// Finding the copies of a program by their executable, also when the path to it goes
// through a link (a home folder on another disk, /home → /var/home).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "platform/processes.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Processes, FoundAndEndedThroughALinkedFolder) {
  olink::testing::TempDir dir;
  fs::create_directory(dir / "real");
  fs::copy_file("/bin/sleep", dir / "real" / "sleeper");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto child = Child::start({.argv = {(dir / "real" / "sleeper").string(), "30"}});
  ASSERT_TRUE(child) << child.error().text;

  const std::string through_link = (dir / "link" / "sleeper").string();
  auto found = processes_running(through_link);
  EXPECT_NE(std::find(found.begin(), found.end(), (*child)->pid()), found.end());

  end_processes_running(through_link, 2s);
  EXPECT_TRUE((*child)->wait(5s).has_value()) << "the copy still runs";
}

}  // namespace
}  // namespace olink::platform
