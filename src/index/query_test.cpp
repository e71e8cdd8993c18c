#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/files.h"
#include "index/index.h"
#include "index/test_support.h"
#include "platform/paths.h"
#include "testing/testing.h"

namespace olink::index {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

core::Time at(std::string_view text) { return *core::parse_rfc3339(text); }

void put(const fs::path& path, const std::string& text, core::Time modified) {
  fs::create_directories(path.parent_path());
  olink::testing::write_text(path, text);
  test::set_modified(path, modified);
}

TEST(FoldTest, LowersFoldsAccentsAndSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"Città", "citta"}, {"Straße", "strasse"}, {"ÀÉÎÕÜÇÑ", "aeioucn"}, {"A_B-C.D", "a b c d"}, {"x/y", "x/y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fold(in), out) << in;
}

// Long texts go through eight bytes at a time; every ASCII byte at every offset, and
// non-ASCII runes across block edges, must fold as they do one by one.
TEST(FoldTest, LongTextFoldsLikeEachCharacterAlone) {
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  auto by_hand = [](std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '_' || c == '-' || c == '.') ? ' ' : (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return out;
  };
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::string text = std::string(shift, 'Q') + ascii + ascii;
    EXPECT_EQ(fold(text), by_hand(text)) << "shift " << shift;
  }
  for (std::size_t at = 0; at < 17; ++at) {
    std::string text = "ABCDEFGHIJKLMNOPQRSTUVWX";
    text.insert(at, "É\xff");
    std::string expected = by_hand(text.substr(0, at)) + "e\xEF\xBF\xBD" + by_hand(text.substr(at + 3));
    EXPECT_EQ(fold(text), expected) << "at " << at;
  }
}

TEST(StemTest, DropsVersionWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/Relazione_finale v2.docx", "relazione"},
      {"/d/relazione (copia).docx", "relazione"},
      {"/d/Relazione.pdf", "relazione"},
      {"/d/Budget final.xlsx", "budget"},
      {"/d/Report rev4 12 v10 DRAFT.doc", "report"},
      {"/d/2024.txt", "2024"},
      {"/d/v2.txt", "v2"},
      {"/d/Bozza_Finale.txt", "bozza_finale"},  // nothing kept: lowered, not folded
      {"/d/Città nuova.md", "citta"},
      {"/d/notes", "notes"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stem(test::native(core::utf8_path(in)).string()), out) << in;
}

TEST(DayTest, Bounds) {
  struct Case {
    const char* text;
    bool upper;
    std::optional<const char*> bound;
  };
  const Case cases[] = {
      {"2024-05-01", false, "2024-05-01T00:00:00Z"},
      {"2024-05-01", true, "2024-05-02T00:00:00Z"},
      {"2024-05-01T10:00:00+02:00", true, "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00.5Z", false, "2024-05-01T10:00:00.5Z"},
  };
  for (const auto& c : cases) {
    auto bound = day(c.text, c.upper);
    ASSERT_TRUE(bound.has_value()) << c.text;
    EXPECT_EQ(*bound, at(*c.bound)) << c.text;
  }
  EXPECT_EQ(*day("", true), std::nullopt);
  for (const char* bad : {"01/05/2024", "2024-5-1", "yesterday"}) {
    auto bound = day(bad, false);
    ASSERT_FALSE(bound.has_value()) << bad;
    EXPECT_EQ(bound.error().text, "dates are YYYY-MM-DD");
  }
}

TEST(TypeMatcherTest, KindsAndExtensions) {
  struct Case {
    const char* type;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"", "/x/a.bin", true},          {"documents", "/x/a.pdf", true},  {"document", "/x/a.DOCX", true},
      {"documents", "/x/a.xlsx", false}, {"pdf", "/x/a.pdf", true},    {"pdfs", "/x/a.pdf", true},
      {"pdf", "/x/a.docx", false},     {" .XLS ", "/x/a.xls", true},     {"xls", "/x/a.xlsx", false},
      {"images", "/x/a.JPG", true},    {"foo", "/x/a.foo", true},        {"foo", "/x/a.fo", false},
      {"7z", "/x/a.7z", true},         {"programs", "/x/run.sh", true},
      // Long, missing and non-ASCII extensions, and names that are all extension.
      {"spreadsheets", "/x/a.NUMBERS", true}, {"presentation", "/x/a.numbers", false},
      {"foobarbazqux", "/x/a.FooBarBazQux", true}, {"foobarbazqux", "/x/a.foobarbazqu", false},
      {"foo", "/x/foo", false},        {"txt", "/x/.txt", true},        {"txt", "/x.d/a", false},
      {"k", "/x/a.\u212A", true},      {"archives", "/x/a.\u212Aip", false}, {"zip", "/x/a.zi\u212A", false},
  };
  for (const auto& c : cases) {
    const std::string path = test::native(core::utf8_path(c.path)).string();
    EXPECT_EQ(type_matcher(c.type)(path), c.match) << c.type << " " << c.path;
  }
}

class QueryTest : public ::testing::Test {
 protected:
  void open_and_scan() {
    auto index = Index::open(tmp_ / "store", Options{.timings = {.throttle_bytes_per_ms = 0}});
    ASSERT_TRUE(index.has_value());
    index_ = std::move(*index);
    ASSERT_TRUE(index_->scan({root().string()}));
  }

  fs::path root() const { return tmp_ / "files"; }

  // Each hit as "path" or "path < older, older", relative to the root.
  std::vector<std::string> hits(const ordered_json& result) {
    std::vector<std::string> out;
    const std::size_t base = root().string().size() + 1;
    // Relative paths joined with '/' on every system.
    auto relative = [&](const ordered_json& path) {
      std::string text = path.get<std::string>().substr(base);
      std::replace(text.begin(), text.end(), platform::kSeparator, '/');
      return text;
    };
    for (const auto& f : result["files"]) {
      std::string line = relative(f["path"]);
      if (f.contains("olderVersions")) {
        line += " <";
        for (const auto& v : f["olderVersions"]) line += " " + relative(v["path"]);
      }
      out.push_back(line);
    }
    return out;
  }

  olink::testing::TempDir tmp_;
  std::unique_ptr<Index> index_;
};

TEST_F(QueryTest, Search) {
  put(root() / "docs/Relazione_Finale.docx", "not an archive", at("2024-05-01T10:00:00Z"));
  put(root() / "notes/relazione-finale.txt", "x", at("2024-04-30T10:00:00Z"));
  put(root() / core::utf8_path("docs/Città.txt"), "y", at("2024-04-29T10:00:00Z"));
  put(root() / "docs/notes.txt", "The Quarterly numbers", at("2024-04-28T10:00:00Z"));
  put(root() / "one/Budget v2.xlsx", "", at("2024-03-02T10:00:00Z"));
  put(root() / "one/Budget final.xlsx", "", at("2024-03-01T10:00:00Z"));
  put(root() / "two/Budget v2.xlsx", "", at("2024-02-02T10:00:00Z"));
  put(root() / "three/Budget final.xlsx", "", at("2024-02-01T10:00:00Z"));
  put(root() / "pics/scan.pdf", "", at("2024-01-05T10:00:00Z"));
  put(root() / "pics/photo.JPG", "", at("2024-01-04T10:00:00Z"));
  put(root() / "data/table.xls", "", at("2024-01-03T10:00:00Z"));
  put(root() / "data/thing.foo", "quarterly", at("2024-01-02T10:00:00Z"));
  open_and_scan();

  struct Case {
    const char* name;
    Query query;
    std::vector<std::string> hits;
    std::int64_t total;
  };
  const Case cases[] = {
      {"name words fold case and separators", {.text = "relazione finale"},
       {"docs/Relazione_Finale.docx", "notes/relazione-finale.txt"}, 2},
      {"accents fold", {.text = "citta"}, {"docs/Città.txt"}, 1},
      {"content of text files only", {.text = "QUARTERLY"}, {"docs/notes.txt"}, 1},
      {"versions group within one folder", {.text = "budget"},
       {"one/Budget v2.xlsx < one/Budget final.xlsx", "two/Budget v2.xlsx", "three/Budget final.xlsx"}, 3},
      {"documents include pdf", {.type = "documents", .since = "2024-01-01"},
       {"docs/Relazione_Finale.docx", "notes/relazione-finale.txt", "docs/Città.txt", "docs/notes.txt",
        "pics/scan.pdf"}, 5},
      {"pdf only", {.type = "pdf"}, {"pics/scan.pdf"}, 1},
      {"extension with dot and case", {.type = ".XLS"}, {"data/table.xls"}, 1},
      {"unknown type is an extension", {.type = "foo"}, {"data/thing.foo"}, 1},
      {"images", {.type = "images"}, {"pics/photo.JPG"}, 1},
      {"bare date includes the day", {.type = "docx", .before = "2024-05-01"}, {"docs/Relazione_Finale.docx"}, 1},
      {"exact time excludes it", {.type = "docx", .before = "2024-05-01T00:00:00Z"}, {}, 0},
      {"lower bound", {.since = "2024-04-29"},
       {"docs/Relazione_Finale.docx", "notes/relazione-finale.txt", "docs/Città.txt"}, 3},
  };
  for (const auto& c : cases) {
    auto result = index_->search(c.query);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(hits(*result), c.hits) << c.name;
    EXPECT_EQ((*result)["total"], c.total) << c.name;
    EXPECT_FALSE(result->contains("contentNotChecked")) << c.name;
  }

  auto grouped = index_->search({.text = "budget"});
  ASSERT_TRUE(grouped.has_value());
  const auto& first = (*grouped)["files"][0];
  EXPECT_EQ(first.dump(), ordered_json({{"path", test::native(root() / "one/Budget v2.xlsx").string()},
                                        {"size", 0},
                                        {"modified", "2024-03-02T10:00:00Z"},
                                        {"created", first["created"]},
                                        {"olderVersions", {{{"path", test::native(root() / "one/Budget final.xlsx").string()},
                                                            {"modified", "2024-03-01T10:00:00Z"}}}}})
                              .dump());

  auto bad = index_->search({.since = "01/05/2024"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "dates are YYYY-MM-DD");
}

TEST_F(QueryTest, SearchCountsContentNotCheckedWhenTheBudgetIsSpent) {
  put(root() / "a.txt", "quarterly", at("2024-01-01T00:00:00Z"));
  put(root() / "b.docx", "", at("2024-01-02T00:00:00Z"));
  put(root() / "quarterly.txt", "", at("2024-01-03T00:00:00Z"));
  put(root() / "c.bin", "quarterly", at("2024-01-04T00:00:00Z"));
  open_and_scan();
  auto result = index_->search({.text = "quarterly"}, std::chrono::seconds(0));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(hits(*result), std::vector<std::string>{"quarterly.txt"});
  EXPECT_EQ((*result)["total"], 1);
  EXPECT_EQ((*result)["contentNotChecked"], 2);
}

TEST_F(QueryTest, SearchWithoutArgumentsListsTheFiftyNewestGroups) {
  core::Time t = at("2024-01-01T00:00:00Z");
  for (int i = 0; i < 55; ++i) put(root() / ("file" + std::string(1, char('a' + i % 26)) + std::to_string(i)), "", t + std::chrono::hours(i));
  open_and_scan();
  auto result = index_->search({});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ((*result)["files"].size(), 50u);
  EXPECT_EQ((*result)["total"], 55);
  EXPECT_EQ((*result)["files"][0]["path"], (root() / "filec54").string());
  EXPECT_EQ((*result)["files"][49]["path"], (root() / "filef5").string());
}

// Many matches: the versions of a listed group are found however far behind the newest
// files they are, a group may need more than the newest few hundred files to be filled,
// and the same stem in another folder is a file of its own.
TEST_F(QueryTest, ManyMatchesGroupAsFewWould) {
  const core::Time t = at("2024-01-01T00:00:00Z");
  for (int i = 0; i < 250; ++i) {
    put(root() / "a" / ("Report v" + std::to_string(i) + ".pdf"), "", t + std::chrono::hours(1000) + std::chrono::minutes(i));
  }
  for (int i = 0; i < 300; ++i) put(root() / "b" / ("report" + std::to_string(i) + ".pdf"), "", t + std::chrono::hours(i));
  put(root() / "a/report draft.pdf", "", t + std::chrono::hours(150));
  put(root() / "c/report v0.pdf", "", t - std::chrono::hours(2));
  open_and_scan();
  for (const Query& query : {Query{.text = "report"}, Query{.type = "pdf"}, Query{}}) {
    auto result = index_->search(query);
    ASSERT_TRUE(result.has_value()) << query.text << query.type;
    auto found = hits(*result);
    ASSERT_EQ(found.size(), 50u);
    std::string versions = "a/Report v249.pdf <";
    for (int i = 248; i >= 0; --i) versions += " a/Report v" + std::to_string(i) + ".pdf";
    EXPECT_EQ(found[0], versions + " a/report draft.pdf");
    EXPECT_EQ(found[1], "b/report299.pdf");
    EXPECT_EQ(found[49], "b/report251.pdf");
    // One listed group of versions, 49 listed files, the other 251 of b and the one of c.
    EXPECT_EQ((*result)["total"], 302);
  }
}

// Names are searched many at a time: a word is found only within one name, never across
// two that lie side by side, and alike on both sides of the point where the entries'
// storage starts a new block (every 1024 entries).
TEST_F(QueryTest, WordsMatchWithinOneNameAmongThousands) {
  const core::Time t = at("2024-01-01T00:00:00Z");
  for (int i = 0; i < 1030; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.pdf", i);
    put(root() / name, "", t + std::chrono::minutes(i));
  }
  open_and_scan();
  std::vector<std::string> tens;
  for (int i = 1029; i >= 1020; --i) tens.push_back("f" + std::to_string(i) + ".pdf");
  const struct {
    const char* text;
    std::vector<std::string> hits;
  } cases[] = {
      {"f1023", {"f1023.pdf"}},
      {"F1024", {"f1024.pdf"}},
      {"pdf f102", tens},
      {"pdff", {}},     // the end of one name and the start of the next
      {"3 pdff1", {}},  // the longest word, looked for first, only across two names
  };
  for (const auto& c : cases) {
    auto result = index_->search({.text = c.text});
    ASSERT_TRUE(result.has_value()) << c.text;
    EXPECT_EQ(hits(*result), c.hits) << c.text;
    EXPECT_EQ((*result)["total"], std::ssize(c.hits)) << c.text;
  }
  auto all = index_->search({.text = "PDF"});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)["total"], 1030);
}

TEST_F(QueryTest, AFileModifiedAtTheEpochHasThatTime) {
  put(root() / "old.txt", "x", core::Time{});
  open_and_scan();
  auto found = index_->search({});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["files"][0]["modified"], "1970-01-01T00:00:00Z");
  auto summary = index_->summary("1969-12-31");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ((*summary)["since"]["recent"][0]["modified"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(stamp(core::Time{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(stamp(kNoTime), "");
}

TEST_F(QueryTest, SummaryOfAnEmptyIndex) {
  auto index = Index::open(tmp_ / "store");
  ASSERT_TRUE(index.has_value());
  auto plain = (*index)->summary("");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"files":0,"size":0,"byType":null,"folders":null,"updated":""})");
  auto dated = (*index)->summary("2024-05-01");
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ(dated->dump(),
            R"({"files":0,"size":0,"byType":null,"since":{"new":0,"changed":0,"removed":0,"recent":[]},)"
            R"("folders":null,"updated":""})");
  auto bad = (*index)->summary("01/05/2024");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "dates are YYYY-MM-DD");
}

TEST_F(QueryTest, SummaryCountsKindsDuplicatesAndChanges) {
  auto sized = [&](const std::string& name, std::int64_t size) {
    put(root() / name, std::string(static_cast<std::size_t>(size), '\0'), at("2024-01-01T00:00:00Z"));
  };
  for (const char* name : {"small1.pdf", "small2.pdf", "small3.pdf"}) sized(name, 1'000'000);
  for (const char* name : {"big1.mp4", "big2.mp4"}) sized(name, 5'000'000);
  put(root() / "gone.txt", "bye", at("2024-01-01T00:00:00Z"));
  put(root() / "future.txt", "later", at("2099-01-01T00:00:00Z"));
  open_and_scan();
  ASSERT_EQ(index_->hash_some(core::Context::background(), 50), 7);
  fs::remove(root() / "gone.txt");
  put(root() / "empty.bin", "", at("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(index_->scan({root().string()}));

  auto result = index_->summary("2098-01-01");
  ASSERT_TRUE(result.has_value());
  const auto& s = *result;
  EXPECT_EQ(s["files"], 7);
  EXPECT_EQ(s["size"], 13'000'005);
  EXPECT_EQ(s["byType"].dump(),
            R"([{"type":"document","count":4,"size":3000005},{"type":"video","count":2,"size":10000000},)"
            R"({"type":"other","count":1,"size":0}])");
  ASSERT_EQ(s["duplicates"].size(), 2u);
  EXPECT_EQ(s["duplicates"][0]["size"], 5'000'000);  // 5 MB wasted before 2 MB
  EXPECT_EQ(s["duplicates"][0]["paths"],
            ordered_json({(root() / "big1.mp4").string(), (root() / "big2.mp4").string()}));
  EXPECT_EQ(s["duplicates"][1]["paths"].size(), 3u);
  EXPECT_FALSE(s.contains("fingerprintsPending"));
  // The file was created now, before the date: it counts as changed. Wine, on a file
  // system that gives it no creation time, reports the modification time instead.
  const Entry* future = nullptr;
  auto state = index_->snapshot();
  for (const auto& e : state->entries) {
    if (e.path == (root() / "future.txt").string()) future = &e;
  }
  ASSERT_NE(future, nullptr);
  if (future->created == at("2099-01-01T00:00:00Z")) {
    GTEST_SKIP() << "the file system gives no creation time here (Wine reports the modification time)";
  }
  EXPECT_EQ(s["since"]["changed"], 1);
  EXPECT_EQ(s["since"]["new"], 0);
  EXPECT_EQ(s["since"]["recent"][0]["path"], (root() / "future.txt").string());
  EXPECT_EQ(s["since"]["removed"], 0);
  EXPECT_EQ(s["folders"], ordered_json({root().string()}));
  EXPECT_FALSE(s["updated"].get<std::string>().empty());

  auto all = index_->summary("2000-01-01");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)["since"]["removed"], 1);
  EXPECT_EQ((*all)["since"]["removedFiles"][0]["path"], (root() / "gone.txt").string());
  // Created now, after the date, unless the file system keeps no creation time.
  bool births = index_->snapshot()->entries.front().created != kNoTime;
  EXPECT_EQ((*all)["since"]["new"], births ? 7 : 0);
  EXPECT_EQ((*all)["since"]["changed"], births ? 0 : 7);
}

}  // namespace
}  // namespace olink::index
