#include "audit/audit.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "testing/testing.h"

namespace olink::audit {
namespace {

namespace fs = std::filesystem;

class AuditLog : public ::testing::Test {
 protected:
  fs::path file() const { return home.home() / ".orvane/audit.log"; }
  olink::testing::FakeHome home;
};

TEST_F(AuditLog, FirstEntryCreatesFolderAndFile) {
  log("resumed");
  auto lines = olink::testing::read_lines(file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"action":"resumed","at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << lines[0];
  EXPECT_EQ(*path(), file());
}

TEST_F(AuditLog, SortsKeysAndSetsItsOwnLast) {
  log("call", {{"tool", "files.read"}, {"approved", true}, {"action", "add"}, {"at", "then"}, {"path", "<a&b>"}});
  std::string line = olink::testing::read_lines(file()).at(0);
  EXPECT_TRUE(line.starts_with(R"({"action":"call","approved":true,"at":")")) << line;
  EXPECT_TRUE(line.ends_with(R"(Z","path":"\u003ca\u0026b\u003e","tool":"files.read"})")) << line;
  EXPECT_EQ(line.find("then"), std::string::npos);
}

TEST_F(AuditLog, RotatesOnlyAboveFiveMiB) {
  fs::create_directories(file().parent_path());
  olink::testing::write_text(file(), std::string(kRotateAbove - 1, 'x') + "\n");  // exactly 5 MiB
  olink::testing::write_text(file().string() + ".1", "older");
  log("one");
  EXPECT_EQ(fs::file_size(file()), kRotateAbove + olink::testing::read_lines(file()).back().size() + 1);
  EXPECT_EQ(olink::testing::read_text(file().string() + ".1"), "older");

  log("two");  // now one entry above the limit
  EXPECT_EQ(fs::file_size(file().string() + ".1") > kRotateAbove, true);
  auto lines = olink::testing::read_lines(file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"two\""), std::string::npos);
}

// What another writer (the person, another process) does to the log between two
// entries, and the lines audit.log then holds.
struct Meddling {
  const char* name;
  std::function<void(const fs::path& file)> make;
  std::vector<std::string> actions;
};

TEST_F(AuditLog, NextEntryGoesToTheFileAtThePathWhateverHappenedToItMeanwhile) {
  const std::vector<Meddling> table = {
      {"left alone", [](const fs::path&) {}, {"first", "second"}},
      {"moved away", [](const fs::path& f) { fs::rename(f, f.string() + ".1"); }, {"second"}},
      {"removed", [](const fs::path& f) { fs::remove(f); }, {"second"}},
      {"replaced", [](const fs::path& f) {
         olink::testing::write_text(f.string() + ".new", "{\"action\":\"other\"}\n");
         fs::rename(f.string() + ".new", f);
       }, {"other", "second"}},
      {"removed with its folder", [](const fs::path& f) { fs::remove_all(f.parent_path()); }, {"second"}},
  };
  for (const Meddling& m : table) {
    fs::remove_all(file().parent_path());
    log("first");
    m.make(file());
    log("second");
    std::vector<std::string> actions;
    for (const auto& line : olink::testing::read_lines(file())) {
      actions.push_back(nlohmann::json::parse(line)["action"]);
    }
    EXPECT_EQ(actions, m.actions) << m.name;
  }
}

TEST_F(AuditLog, EntriesFromSeveralThreadsStayWholeLines) {
  constexpr int kThreads = 4, kEach = 50;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) log("call", {{"tool", "files.read"}, {"path", std::to_string(t * kEach + i)}});
      });
    }
  }
  std::set<std::string> paths;
  for (const auto& line : olink::testing::read_lines(file())) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    paths.insert(entry["path"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(AuditLog, UnwritableLogNeverFailsTheCaller) {
  fs::create_directories(file());  // a folder where the file should be
  log("lost");
  EXPECT_TRUE(fs::is_directory(file()));
  olink::testing::ScopedEnv no_home("HOME", std::nullopt);
  log("also lost");
}

}  // namespace
}  // namespace olink::audit
