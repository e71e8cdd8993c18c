// Reading through links: whichever way a path is found real, what comes back names the
// file as it really is, and a link never leads out of the allowed folders.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "testing/testing.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using olink::testing::write_text;

TEST(ReadingLinks, TheRealFileOrTheRefusal) {
  olink::testing::FakeHome home;
  olink::testing::TempDir outside;
  const fs::path root = home.home() / "Allowed";
  fs::create_directories(root / "sub");
  write_text(root / "real.txt", "inside");
  write_text(root / "sub/a.txt", "in sub");
  write_text(outside.path() / "secret.txt", "outside");
  fs::create_symlink(root / "real.txt", root / "link.txt");
  fs::create_symlink(outside.path() / "secret.txt", root / "out.txt");
  fs::create_directory_symlink(root / "sub", root / "sublink");
  fs::create_symlink(root / "missing.txt", root / "dangling.txt");
  fs::create_directory_symlink(root, home.home() / "AllowedLink");
  const auto at = [&](const std::string& name) { return platform::join(root.string(), name); };

  struct Case {
    std::string path;
    Folders folders;
    std::string want_path;   // empty when refused
    std::string want;        // the text, or the error
  };
  const Folders allowed = {root.string()};
  const Case cases[] = {
      {"link.txt", allowed, at("real.txt"), "inside"},
      {"sublink/a.txt", allowed, at("sub/a.txt"), "in sub"},
      {"real.txt", {(home.home() / "AllowedLink").string()}, at("real.txt"), "inside"},
      {"real.txt", {root.string() + "/"}, at("real.txt"), "inside"},
      {at("sub/../real.txt"), allowed, at("real.txt"), "inside"},
      {"out.txt", allowed, "", "outside the allowed folders"},
      {"dangling.txt", allowed, "", platform::resolve(at("dangling.txt")).error().text},
  };
  for (const auto& c : cases) {
    auto got = read(c.path, c.folders);
    if (c.want_path.empty()) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().text, c.want) << c.path;
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().text;
    EXPECT_EQ(got->path, c.want_path) << c.path;
    EXPECT_EQ(got->text, c.want) << c.path;
  }
}

}  // namespace
}  // namespace olink::tools
