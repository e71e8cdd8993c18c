// How the policy takes the paths it is given: the folder question judges the real
// folder, and files.check expands its path like the other file tools.
#include "core/files.h"
#include "index/index.h"
#include "policy/test_fixture.h"
#include "tools/test_support.h"

namespace olink::policy {
namespace {

using olink::testing::write_text;

TEST_F(Gate, FolderQuestionJudgesTheRealFolder) {
  olink::testing::TempDir outside;
  write_text(outside / "etc/passwd", "not the person's");
  if (!tools::test::make_link(outside.path(), home.home() / "data")) GTEST_SKIP() << tools::test::kNoLinks;
  fs::create_directories(home.home() / ".config/app");
  write_text(home.home() / ".config/app/token", "secret");
  ASSERT_TRUE(tools::test::make_link(home.home() / ".config/app", home.home() / "settings"));
  ASSERT_TRUE(tools::test::make_link(home.home(), home.home() / "alias"));
  write_text(home.home() / "top.txt", "x");
  ASSERT_TRUE(tools::test::make_link(documents, home.home() / "docs"));
  struct Case {
    std::string path;
    std::string asked;  // the folder put to the person; empty: no question
  };
  const Case cases[] = {
      {"~/data/etc/passwd", ""},      // the real folder is outside the user folder
      {"~/data/etc", ""},
      {"~/settings/token", ""},       // the real folder is protected
      {"~/alias/top.txt", ""},        // the real folder is the user folder itself
      {"~/docs/report.txt", documents},
  };
  for (const auto& c : cases) {
    pair(2);
    asker.asked.clear();
    auto policy = make();
    auto answer = call(*policy, "files.read", args_with_path(c.path), 3);
    const auto folders = (*config::load())->folders;
    if (c.asked.empty()) {
      EXPECT_TRUE(asker.questions().empty()) << c.path << " asked " << asker.questions().front().second;
      EXPECT_EQ(folders, std::vector<std::string>{allowed}) << c.path;
      EXPECT_FALSE(answer) << c.path;
    } else {
      EXPECT_EQ(asker.questions(), (std::vector<std::pair<std::string, std::string>>{{"folder", c.asked}})) << c.path;
      EXPECT_EQ(folders, (std::vector<std::string>{allowed, c.asked})) << c.path;
      EXPECT_TRUE(answer) << c.path << ": " << answer.error().text;
    }
  }
}

TEST_F(Gate, CheckExpandsItsPathAgainstTheAllowedFolders) {
  write_text(fs::path(allowed) / "sub/invoice.pdf.exe", "x");
  write_text(fs::path(allowed) / "top.pdf.exe", "x");
  auto opened = index::Index::open(home.home() / ".orvane/index");
  ASSERT_TRUE(opened) << opened.error().text;
  std::shared_ptr<index::Index> files = std::move(*opened);
  asker.answer = [](const core::Context&, const std::string&) { return false; };  // no folder is added
  auto policy = make([&](Options& o) { o.index = files; });
  const std::string sub = (core::utf8_path(allowed) / "sub").string();
  for (const std::string& path : std::vector<std::string>{"sub", " sub/ ", "~/Orvane/sub", "$HOME/Orvane/sub", sub}) {
    auto answer = call(*policy, "files.check", args_with_path(path), 1);
    ASSERT_TRUE(answer) << path << ": " << answer.error().text;
    ASSERT_EQ((*answer)["findings"].size(), 1u) << path;
    EXPECT_EQ((*answer)["findings"][0]["path"], (core::utf8_path(sub) / "invoice.pdf.exe").string()) << path;
  }
  struct Refusal {
    std::string path, error;
  } refusals[] = {
      {"  ", "empty path"},
      {"../Documents", "outside the allowed folders"},
  };
  for (const auto& r : refusals) {
    auto answer = call(*policy, "files.check", args_with_path(r.path), 1);
    ASSERT_FALSE(answer) << r.path;
    EXPECT_EQ(answer.error().text, r.error) << r.path;
  }
  auto whole = call(*policy, "files.check", args_with_path(""), 1);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ((*whole)["findings"].size(), 2u);
}

}  // namespace
}  // namespace olink::policy
