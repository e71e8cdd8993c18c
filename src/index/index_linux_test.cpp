// What only Linux can put in place of an indexed file (a pipe, a link to a device), and
// a scan stopped halfway through its walk, seen through inotify.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "index/test_support.h"

namespace olink::index {
namespace {

using namespace test;

// Runs `work` on a thread of its own. Still running after a generous while, it is stuck
// on the pipe: the test fails, and a writer opens and closes the pipe so that it can end.
template <class Work>
auto without_hanging(const fs::path& pipe, Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    ADD_FAILURE() << "stuck reading " << pipe;
    for (;;) {
      int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return result.get();
}

TEST_F(IndexTest, APipeOrLinkSwappedInAfterTheScanIsNotRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
  };
  for (const auto& c : cases) {
    const fs::path root = tmp_ / c.name;
    const fs::path doc = root / "notes.txt";
    put(doc, "quarterly numbers");
    ASSERT_TRUE(index_->scan({root.string()})) << c.name;
    fs::remove(doc);
    c.swap(doc);
    auto found = without_hanging(doc, [&] { return index_->search({.text = "quarterly"}); });
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ((*found)["total"], 0) << c.name;
    EXPECT_EQ(without_hanging(doc, [&] { return index_->hash_some(core::Context::background(), 50); }), 0) << c.name;
    EXPECT_TRUE(entry(*index_->snapshot(), doc)->hash.empty()) << c.name;
  }
}

// A first scan stopped in the middle of its walk, once the store was handed part of what
// it found, leaves the store as it was; the next scan stores everything. The stop comes
// as the walk opens d2, after 1,200 of the 4,000 files (d0, d1, d10 to d19 come first);
// now and then it lands too late, after the whole walk, so the scan is tried until one
// stops halfway.
TEST_F(IndexTest, AFirstScanStoppedHalfwayLeavesTheStoreAsItWas) {
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 100; ++file) {
      put(a() / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)), "x");
    }
  }
  bool stopped_halfway = false;
  for (int attempt = 0; attempt < 10 && !stopped_halfway; ++attempt) {
    index_.reset();
    fs::remove_all(store_dir());
    index_ = open();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (a() / "d2").c_str(), IN_OPEN | IN_ONLYDIR), 0);
    auto scope = core::with_cancel(core::Context::background());
    std::jthread stopper([&] {
      alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
      (void)::read(watch, event, sizeof event);
      scope.cancel();
    });
    auto scanned = index_->scan({a().string()}, scope.context());
    // Should the walk not have opened the folder, the stopper waits for this.
    ::close(::open((a() / "d2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    stopper.join();
    ::close(watch);
    if (scanned) continue;
    stopped_halfway = true;
    EXPECT_EQ(scanned.error().code, core::ErrorCode::kCanceled);
    EXPECT_THAT(paths_of(*index_->snapshot()), ::testing::IsEmpty());
    EXPECT_THAT(paths_of(*stored()), ::testing::IsEmpty());
    ASSERT_TRUE(index_->scan({a().string()}));
    auto sorted = [](std::vector<std::string> paths) {
      std::sort(paths.begin(), paths.end());
      return paths;
    };
    EXPECT_EQ(index_->snapshot()->entries.size(), 4'000u);
    EXPECT_EQ(sorted(paths_of(*stored())), sorted(paths_of(*index_->snapshot())));
  }
  EXPECT_TRUE(stopped_halfway);
}

}  // namespace
}  // namespace olink::index
