// What only Linux can put in place of an indexed file: a pipe, a link to a device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace olink::index
