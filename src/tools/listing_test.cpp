#include <gtest/gtest.h>

#include "core/files.h"
#include "core/timetext.h"
#include "platform/files.h"
#include "testing/testing.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {
namespace {

namespace fs = std::filesystem;
using test::json_text;
using olink::testing::write_text;

class Listing : public ::testing::Test {
 protected:
  Listing() { fs::create_directories(root); }

  olink::testing::FakeHome home;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string(), (home.home() / "Other").string()};
};

TEST_F(Listing, BlankPathGivesTheFolders) {
  auto got = list("  ", folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(),
            R"({"entries":[],"folders":[)" + json_text(folders[0]) + R"(,)" + json_text(folders[1]) + R"(]})");
}

TEST_F(Listing, EmptyFolderHasEmptyEntries) {
  auto got = list("~/Allowed", folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(), R"({"path":)" + json_text(root.string()) + R"(,"entries":[]})");
}

TEST_F(Listing, FoldersFirstThenLoweredNames) {
  for (const char* name : {"b", "A", "C.txt", "Ázz", "ába", ".profile"}) {
    write_text(root / core::utf8_path(name), "12345");
  }
  for (const char* name : {"zeta", "Yak", ".git"}) fs::create_directories(root / name);
  test::make_link(root / "A", root / "0-link");  // left out, where links can be made
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(root / "b", when);

  auto got = list(root.string(), folders);
  ASSERT_TRUE(got) << got.error().text;
  std::vector<std::string> names;
  for (const auto& entry : got->entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Yak", "zeta", "A", "b", "C.txt", "ába", "Ázz"}));

  auto json = to_json(*got);
  EXPECT_EQ(json["entries"][0].dump(), R"({"name":"Yak","folder":true,"modified":")" + got->entries[0].modified + "\"}");
  const auto b_time = fs::file_time_type::clock::to_sys(when);
  EXPECT_EQ(json["entries"][3].dump(), R"({"name":"b","size":5,"modified":")" + core::local_seconds(b_time) + "\"}");
}

TEST_F(Listing, CutAtFiveHundred) {
  for (int i = 0; i < 501; ++i) write_text(root / ("f" + std::to_string(1000 + i)), "");
  for (int i = 0; i < 5; ++i) write_text(root / (".dot" + std::to_string(i)), "");
  auto got = list(root.string(), folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entries.size(), 500u);
  EXPECT_EQ(got->entries.back().name, "f1499");
  auto json = to_json(*got);
  EXPECT_EQ(json["more"], 1);
  EXPECT_EQ(json["entries"][0].dump().find("size"), std::string::npos);  // empty files have no size
}

TEST_F(Listing, Refusals) {
  write_text(root / "file.txt", "x");
  auto file = list("file.txt", folders);
  ASSERT_FALSE(file);
  // The system's own error, unchanged.
  EXPECT_EQ(file.error().sys, ENOTDIR);
  EXPECT_EQ(file.error().text, platform::open_folder((root / "file.txt").string()).error().text);
  EXPECT_TRUE(list("~", folders).error().is(outside_error()));
}

}  // namespace
}  // namespace olink::tools
