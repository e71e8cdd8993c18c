#include <gtest/gtest.h>

#include "core/files.h"
#include "core/timetext.h"
#include "testing/testing.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using test::json_text;
using olink::testing::write_text;

class Search : public ::testing::Test {
 protected:
  Search() { fs::create_directories(root); }
  std::vector<std::string> found(std::string_view query, const Folders& where) const {
    auto got = search(query, where);
    EXPECT_TRUE(got) << got.error().text;
    std::vector<std::string> paths;
    if (!got) return paths;
    for (const auto& match : *got) {
      paths.push_back(fs::relative(core::utf8_path(match.path), home.home()).generic_string());
    }
    return paths;
  }

  olink::testing::FakeHome home;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string()};
};

TEST_F(Search, BlankQueryIsRefused) {
  for (const char* query : {"", "   ", "\t\u3000"}) {
    auto got = search(query, folders);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "empty query");
  }
}

TEST_F(Search, NameOrTextMustHoldEveryWord) {
  write_text(root / "Budget Plan.txt", "nothing");
  write_text(root / "budget-notes.txt", "the plan is");  // one word each in name and text
  write_text(root / "budget.txt", "nothing here");
  write_text(root / "other.txt", "PLAN for the BUDGET");
  write_text(root / core::utf8_path("ÉTÉ.md"), "x");
  write_text(root / "binary.bin", std::string("budget plan \xff", 13));
  EXPECT_EQ(found("budget  PLAN", folders),
            (std::vector<std::string>{"Allowed/Budget Plan.txt", "Allowed/other.txt"}));
  EXPECT_EQ(found("été", folders), (std::vector<std::string>{"Allowed/ÉTÉ.md"}));
}

TEST_F(Search, ReadsOnlyTheStartOfEachFile) {
  const std::string filler(262'144 - 6, 'x');
  write_text(root / "early.txt", filler + "needle");
  write_text(root / "late.txt", filler + "xneedle");
  EXPECT_EQ(found("needle", folders), (std::vector<std::string>{"Allowed/early.txt"}));
}

TEST_F(Search, WalksDepthFirstInByteOrder) {
  write_text(root / "b hit.txt", "");
  write_text(root / "a" / "hit.txt", "");
  write_text(root / "a" / "z" / "hit.txt", "");
  write_text(root / "C hit.txt", "");  // capitals sort first; "B" would be "b" on Windows
  fs::create_directories(root / "hit-folder");
  test::make_link(root / "b hit.txt", root / "link hit.txt");  // never found, where links can be made
  EXPECT_EQ(found("hit", folders), (std::vector<std::string>{"Allowed/C hit.txt", "Allowed/a/hit.txt",
                                                             "Allowed/a/z/hit.txt", "Allowed/b hit.txt",
                                                             "Allowed/hit-folder"}));
}

TEST_F(Search, DotFoldersBelowTheRootAreSkipped) {
  const fs::path dotted = home.home() / ".hidden";
  write_text(root / ".git" / "needle.txt", "");
  write_text(root / "src" / ".cache" / "needle.txt", "");
  write_text(root / ".needle", "");
  write_text(dotted / "needle.txt", "");
  test::make_link(dotted, root / "to-hidden");  // never entered, where links can be made
  EXPECT_EQ(found("needle", {(home.home() / "Gone").string(), root.string(), dotted.string()}),
            (std::vector<std::string>{"Allowed/.needle", ".hidden/needle.txt"}));
}

TEST_F(Search, StopsAtFiftyOverAllFolders) {
  const fs::path other = home.home() / "Other";
  for (int i = 0; i < 30; ++i) {
    write_text(root / ("hit" + std::to_string(10 + i)), "");
    write_text(other / ("hit" + std::to_string(10 + i)), "");
  }
  auto paths = found("hit", {root.string(), other.string()});
  ASSERT_EQ(paths.size(), 50u);
  EXPECT_EQ(paths[29], "Allowed/hit39");
  EXPECT_EQ(paths[30], "Other/hit10");
  EXPECT_EQ(paths[49], "Other/hit29");
}

TEST_F(Search, Json) {
  EXPECT_EQ(to_json(std::vector<Match>{}).dump(), "null");
  write_text(root / "empty hit.txt", "");
  const core::Time when{std::chrono::seconds(1714564989)};
  fs::last_write_time(root / "empty hit.txt", fs::file_time_type::clock::from_sys(when));
  auto got = search("hit", folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(), R"([{"path":)" + json_text((root / "empty hit.txt").string()) +
                                      R"(,"size":0,"modified":"2024-05-01T12:03:09Z"}])");
}

}  // namespace
}  // namespace olink::tools
