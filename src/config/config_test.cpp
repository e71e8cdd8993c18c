#include "config/config.h"
#include "config/reader.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <thread>

#include "config/file_times_test.h"
#include "testing/testing.h"

namespace olink::config {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

Config paired(std::vector<std::string> folders) {
  Config c;
  c.server = "https://orvane.test";
  c.device_id = "dev-1";
  c.relay_url = "https://relay.orvane.test";
  c.approver = {"cred-1", {"EC", "P-256", "xx", "yy", "", ""}, "orvane.test", "https://orvane.test"};
  c.level = 1;
  c.folders = std::move(folders);
  return c;
}

class ConfigStore : public ::testing::Test {
 protected:
  fs::path file() const { return home.config_dir() / "config.json"; }
  olink::testing::FakeHome home;
};

TEST_F(ConfigStore, MissingFileMeansNotPaired) {
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(ConfigStore, SavedFileFormat) {
  Config c = paired({"/home/a/Orvane"});
  ASSERT_TRUE(save(c));
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"server\": \"https://orvane.test\",\n"
            "  \"deviceId\": \"dev-1\",\n"
            "  \"relayUrl\": \"https://relay.orvane.test\",\n"
            "  \"approver\": {\n"
            "    \"credentialId\": \"cred-1\",\n"
            "    \"key\": {\n"
            "      \"kty\": \"EC\",\n"
            "      \"crv\": \"P-256\",\n"
            "      \"x\": \"xx\",\n"
            "      \"y\": \"yy\"\n"
            "    },\n"
            "    \"rpId\": \"orvane.test\",\n"
            "    \"origin\": \"https://orvane.test\"\n"
            "  },\n"
            "  \"level\": 1,\n"
            "  \"folders\": [\n"
            "    \"/home/a/Orvane\"\n"
            "  ]\n"
            "}");
  c.approvers.push_back({"cred-2", {"OKP", "Ed25519", "zz", "", "", ""}, "orvane.test", "https://orvane.test"});
  ASSERT_TRUE(save(c));
  std::string text = read_text(file());
  EXPECT_LT(text.find("\"approver\""), text.find("\"approvers\""));
  EXPECT_LT(text.find("\"approvers\""), text.find("\"level\""));
  auto loaded = load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->trusted().size(), 2u);
  EXPECT_EQ((*loaded)->trusted()[1].key.x, "zz");
}

TEST_F(ConfigStore, EmptyConfigStillWritesApproverAndFolders) {
  ASSERT_TRUE(save(Config{}));
  EXPECT_EQ(read_text(file()),
            "{\n  \"server\": \"\",\n  \"deviceId\": \"\",\n  \"relayUrl\": \"\",\n  \"approver\": {\n"
            "    \"credentialId\": \"\",\n    \"key\": {\n      \"kty\": \"\"\n    },\n    \"rpId\": \"\",\n"
            "    \"origin\": \"\"\n  },\n  \"level\": 1,\n  \"folders\": []\n}");
  auto loaded = load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->trusted().size(), 1u);
}

TEST_F(ConfigStore, LevelOutsideRangeReadsAsOneAndStaysInTheFile) {
  for (std::string stored : {"0", "4", "-2", "null"}) {
    write_text(file(), R"({"server":"s","level":)" + stored + R"(,"folders":[]})");
    auto loaded = load();
    ASSERT_TRUE(loaded && loaded->has_value()) << stored;
    EXPECT_EQ((*loaded)->level, 1) << stored;
    EXPECT_NE(read_text(file()).find("\"level\":" + stored), std::string::npos);
  }
  write_text(file(), R"({"server":"s"})");
  EXPECT_EQ((*load())->level, 1);
}

TEST_F(ConfigStore, DamagedFileGivesTheParseErrorAndIsKept) {
  write_text(file(), "{not json");
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text.find("parse error"), std::string::npos) << loaded.error().text;
  EXPECT_EQ(read_text(file()), "{not json");
  write_text(file(), R"({"level":"3"})");
  EXPECT_FALSE(load());
}

TEST_F(ConfigStore, SetLevel) {
  EXPECT_EQ(set_level(5).error().text, "the level is 1 (Files), 2 (Apps) or 3 (Full control)");
  EXPECT_EQ(set_level(3).error().text, "this computer is not paired");
  ASSERT_TRUE(save(paired({})));
  ASSERT_TRUE(set_level(3));
  EXPECT_EQ((*load())->level, 3);
  EXPECT_EQ(set_level(0).error().text, "the level is 1 (Files), 2 (Apps) or 3 (Full control)");
}

TEST_F(ConfigStore, AddFolder) {
  EXPECT_EQ(add_folder(home.home().string()).error().text, "this computer is not paired");
  ASSERT_TRUE(save(paired({})));
  fs::create_directories(home.home() / "Work");
  fs::create_directories(home.home() / "work");
  write_text(home.home() / "note.txt", "x");

  ASSERT_TRUE(add_folder((home.home() / "Work/").string()));
  EXPECT_EQ((*load())->folders, std::vector<std::string>{(home.home() / "Work").string()});

  // Relative paths are taken from the current folder.
  fs::path old_cwd = fs::current_path();
  fs::current_path(home.home());
  EXPECT_TRUE(add_folder("work"));
  fs::current_path(old_cwd);
  EXPECT_EQ((*load())->folders.back(), (home.home() / "work").string());

  EXPECT_EQ(add_folder((home.home() / "note.txt").string()).error().text,
            (home.home() / "note.txt").string() + " is not a folder");
  EXPECT_EQ(add_folder((home.home() / "missing").string()).error().text,
            (home.home() / "missing").string() + " is not a folder");
  EXPECT_EQ(add_folder(home.home().root_path().string()).error().text,
            "a whole drive cannot be allowed; choose a folder");
}

TEST_F(ConfigStore, AddingAnAllowedFolderAgainDoesNotWrite) {
  fs::create_directories(home.home() / "Work");
  ASSERT_TRUE(save(paired({(home.home() / "Work").string()})));
  auto before = fs::last_write_time(file());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(add_folder((home.home() / "Work").string()));
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(ConfigStore, RemoveFolder) {
  const std::string a = (home.home() / "a").string(), b = (home.home() / "b").string();
  ASSERT_TRUE(save(paired({a, b, a})));
  ASSERT_TRUE(remove_folder(a));
  EXPECT_EQ((*load())->folders, std::vector<std::string>{b});
  std::string before = read_text(file());
  ASSERT_TRUE(remove_folder((home.home() / "not-allowed").string()));
  EXPECT_EQ(read_text(file()), before);
}

// Another writer's change between two loads of one reader, and what the second load
// then gives: its level, or none when not paired, or an error.
struct Change {
  const char* name;
  std::function<void(const fs::path& file)> make;
  std::optional<int> level;  // none: not paired
  bool fails = false;
};

// The same text with "level": 2 instead of 1: the same size.
std::string level_two(const fs::path& file) {
  std::string text = read_text(file);
  text.replace(text.find("\"level\": 1"), 10, "\"level\": 2");
  return text;
}

std::vector<Change> changes() {
  return {
      {"saved again", [](const fs::path&) { Config c = paired({}); c.level = 3; ASSERT_TRUE(save(c)); }, 3},
      {"rewritten in place with another size",
       [](const fs::path& file) { Config c = paired({"/a"}); write_text(file, to_text(c)); }, 1},
      // Within the same second: only the finest digits of the modification time differ.
      {"rewritten in place, same size, one tick later",
       [](const fs::path& file) {
         const std::int64_t before = test::modified_of(file);
         write_text(file, level_two(file));
         const std::int64_t second = before - before % 1'000'000'000;
         ASSERT_TRUE(test::set_modified(file, second + (before + test::kTick) % 1'000'000'000));
       },
       2},
      {"removed", [](const fs::path& file) { fs::remove(file); }, std::nullopt},
      {"damaged", [](const fs::path& file) { write_text(file, "{not json"); }, std::nullopt, true},
  };
}

void expect_after(Reader& reader, const fs::path& file, const Change& change) {
  ASSERT_TRUE(save(paired({})));
  auto first = reader.load();
  ASSERT_TRUE(first && first->has_value()) << change.name;
  EXPECT_EQ((*first)->level, 1) << change.name;
  change.make(file);
  auto second = reader.load();
  if (change.fails) {
    EXPECT_FALSE(second) << change.name;
    return;
  }
  ASSERT_TRUE(second) << change.name << ": " << second.error().text;
  EXPECT_EQ(second->has_value(), change.level.has_value()) << change.name;
  if (*second && change.level) {
    EXPECT_EQ((**second).level, *change.level) << change.name;
  }
}

TEST_F(ConfigStore, ReaderSeesEveryChangeOfAnotherWriter) {
  // An hour on, every file has settled: the reader keeps what it parsed.
  Reader settled([] { return core::Clock::now() + std::chrono::hours(1); });
  Reader fresh;
  for (const Change& change : changes()) {
    expect_after(settled, file(), change);
    expect_after(fresh, file(), change);
  }
}

TEST_F(ConfigStore, ReaderRereadsAFileThatChangedWithinItsTimestampTick) {
  // A same-size rewrite that puts the old modification time back may leave every time
  // as it was when both writes fall in one tick: a fresh file is read again regardless.
  Reader reader;
  ASSERT_TRUE(save(paired({})));
  ASSERT_EQ((*reader.load())->level, 1);
  const std::int64_t before = test::modified_of(file());
  write_text(file(), level_two(file()));
  ASSERT_TRUE(test::set_modified(file(), before));
  EXPECT_EQ((*reader.load())->level, 2);
}

TEST_F(ConfigStore, ReaderGivesTheSameAsLoadWhileNothingChanges) {
  Reader reader([] { return core::Clock::now() + std::chrono::hours(1); });
  auto missing = reader.load();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(save(paired({"/a", "/b"})));
  for (int i = 0; i < 3; ++i) {
    auto loaded = reader.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(to_text(**loaded), to_text(**load()));
  }
}

TEST_F(ConfigStore, ReaderServesSeveralThreadsWhileTheFileChanges) {
  Reader reader([] { return core::Clock::now() + std::chrono::hours(1); });
  ASSERT_TRUE(save(paired({})));
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto loaded = reader.load();
        ASSERT_TRUE(loaded && loaded->has_value());
        EXPECT_GE((*loaded)->level, 1);
      }
    });
  }
  for (int level : {2, 3, 1, 2}) ASSERT_TRUE(set_level(level));
  readers.clear();
  EXPECT_EQ((*reader.load())->level, 2);
}

}  // namespace
}  // namespace olink::config
