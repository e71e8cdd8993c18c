// A folder in the allowed folder is swapped, again and again, with a link to a folder
// outside, while the tools work in it: a path checked while it was the real folder must
// not be used once it is the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "testing/testing.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

constexpr int kRounds = 1000;

class Swapped : public ::testing::Test {
 protected:
  Swapped() {
    fs::create_directories(root / "box");
    box = platform::Fd(::open((root / "box").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    real_box = "/proc/self/fd/" + std::to_string(box.get());
    fs::create_symlink(outside.path(), root / ".swap");
    write_text(root / "box/secret.txt", "inside");
    write_text(outside / "secret.txt", "outside");
    write_text(outside / "zebra.txt", "zebra outside");
  }

  static std::string name(const char* kind, int i) { return std::string(kind) + std::to_string(i) + ".txt"; }

  // Puts a file of that name in the real folder, wherever it is at the moment, and outside.
  void plant(const char* kind, int i) const {
    write_text(real_box / name(kind, i), "inside");
    write_text(outside / name(kind, i), "outside");
  }

  // How many of kRounds calls of `op` reached outside while the folder kept changing.
  int escapes(const std::function<bool(int)>& op) {
    std::atomic<bool> stop = false;
    std::jthread swapper([&] {
      const std::string box = (root / "box").string(), swap = (root / ".swap").string();
      while (!stop) ::renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    int escaped = 0;
    for (int i = 0; i < kRounds; ++i) escaped += op(i) ? 1 : 0;
    stop = true;
    return escaped;
  }

  olink::testing::FakeHome home;
  olink::testing::TempDir outside;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string()};
  platform::Fd box;
  fs::path real_box;  // the real folder, whichever name it has at the moment
};

TEST_F(Swapped, ToolsNeverReachThroughTheLink) {
  const std::pair<std::string, std::function<bool(int)>> ops[] = {
      {"read",
       [&](int) {
         auto got = read("box/secret.txt", folders);
         return got && got->text == "outside";
       }},
      {"list",
       [&](int) {
         auto got = list("box", folders);
         return got && std::ranges::any_of(got->entries, [](const Entry& e) { return e.name == "zebra.txt"; });
       }},
      {"search",
       [&](int) {
         auto got = search("zebra", folders);
         return got && !got->empty();
       }},
      {"create",
       [&](int i) {
         (void)write(folders, {.action = "create", .path = "box/" + name("c", i), .content = "new"});
         return fs::exists(outside / name("c", i));
       }},
      {"overwrite",
       [&](int i) {
         plant("o", i);
         (void)write(folders, {.action = "overwrite", .path = "box/" + name("o", i), .content = "new"});
         return read_text(outside / name("o", i)) != "outside";
       }},
      {"folder",
       [&](int i) {
         (void)write(folders, {.action = "folder", .path = "box/" + name("f", i)});
         return fs::exists(outside / name("f", i));
       }},
      {"copy",
       [&](int i) {
         (void)write(folders, {.action = "copy", .path = "box/secret.txt", .to = name("copy", i)});
         return fs::exists(root / name("copy", i)) && read_text(root / name("copy", i)) == "outside";
       }},
      {"delete",
       [&](int i) {
         plant("d", i);
         (void)write(folders, {.action = "delete", .path = "box/" + name("d", i)});
         return !fs::exists(outside / name("d", i));
       }},
      {"move",
       [&](int i) {
         plant("m", i);
         (void)write(folders, {.action = "move", .path = "box/" + name("m", i), .to = "moved/" + name("m", i)});
         return !fs::exists(outside / name("m", i));
       }},
  };
  for (const auto& [op, act] : ops) EXPECT_EQ(escapes(act), 0) << op;
}

}  // namespace
}  // namespace olink::tools
