#include "platform/registry.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "platform/random.h"

namespace olink::platform::registry {
namespace {

std::string unique(std::string_view prefix) { return std::string(prefix) + core::base64url_encode(random_bytes(9)); }

// A key of its own under the current user, removed with everything below it at the end.
class Registry : public ::testing::Test {
 protected:
  void TearDown() override { (void)remove_key(key); }
  std::optional<std::string> stored(std::string_view name, std::string_view under = {}) {
    auto value = text(Root::current_user, under.empty() ? key : std::string(under), name);
    EXPECT_TRUE(value) << value.error().text;
    return value ? *value : std::nullopt;
  }
  std::optional<std::uint32_t> stored_number(std::string_view name) {
    auto value = number(Root::current_user, key, name);
    EXPECT_TRUE(value) << value.error().text;
    return value ? *value : std::nullopt;
  }
  const std::string key = unique("Software\\Orvane Link test ");
};

TEST_F(Registry, TextsRoundTrip) {
  struct Case {
    std::string name, value;
  };
  const Case cases[] = {
      {"", "C:\\Program Files\\Orvane Link\\com.brask.orvane.json"},  // the key's default value
      {"Orvane Link", "\"C:\\Users\\Zoë\\AppData\\Local\\Orvane Link\\Orvane Link.exe\""},
      {"naïve 名前", "日本語 ✓"},
      {"empty", ""},
  };
  EXPECT_FALSE(exists(Root::current_user, key));
  for (const Case& c : cases) {
    ASSERT_TRUE(set_text(key, c.name, c.value)) << c.name;
    EXPECT_EQ(stored(c.name), std::optional(c.value)) << c.name;
  }
  EXPECT_TRUE(exists(Root::current_user, key));
  ASSERT_TRUE(set_text(key, "Orvane Link", "replaced"));
  EXPECT_EQ(stored("Orvane Link"), std::optional<std::string>("replaced"));
  EXPECT_EQ(stored("naïve 名前"), std::optional<std::string>("日本語 ✓"));  // the others stay
}

TEST_F(Registry, NumbersAndTypes) {
  ASSERT_TRUE(set_number(key, "StartMenu", 1));
  ASSERT_TRUE(set_number(key, "EstimatedSize", 0xFFFFFFFFu));
  EXPECT_EQ(stored_number("StartMenu"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(stored_number("EstimatedSize"), std::optional<std::uint32_t>(0xFFFFFFFFu));
  EXPECT_EQ(stored_number("missing"), std::optional<std::uint32_t>());
  // A value of the other kind is an error, not a missing value.
  EXPECT_FALSE(text(Root::current_user, key, "StartMenu"));
  ASSERT_TRUE(set_text(key, "StartMenu", "1"));  // a value changes its type when written again
  EXPECT_FALSE(number(Root::current_user, key, "StartMenu"));
  EXPECT_EQ(stored("StartMenu"), std::optional<std::string>("1"));
}

TEST_F(Registry, MissingKeysAndValues) {
  EXPECT_EQ(stored("any"), std::optional<std::string>());
  EXPECT_EQ(stored_number("any"), std::optional<std::uint32_t>());
  // Updating needs the key: nothing is created.
  auto updated = update_text(key, "DisplayVersion", "1.2.3");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().sys, ENOENT);
  EXPECT_FALSE(exists(Root::current_user, key));
  auto removed = remove_key(key);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().sys, ENOENT) << removed.error().text;
  auto value_removed = remove_value(key, "any");
  ASSERT_FALSE(value_removed);
  EXPECT_EQ(value_removed.error().sys, ENOENT);

  ASSERT_TRUE(set_text(key, "DisplayVersion", "1.0.0"));
  ASSERT_TRUE(update_text(key, "DisplayVersion", "1.2.3"));
  EXPECT_EQ(stored("DisplayVersion"), std::optional<std::string>("1.2.3"));
  value_removed = remove_value(key, "other");
  ASSERT_FALSE(value_removed);
  EXPECT_EQ(value_removed.error().sys, ENOENT);
}

TEST_F(Registry, RemovingValuesAndKeys) {
  const std::string below = key + "\\NativeMessagingHosts\\com.brask.orvane";
  ASSERT_TRUE(set_text(below, "", "C:\\x\\com.brask.orvane.json"));  // parents are made on the way
  ASSERT_TRUE(set_text(key, "Orvane Link", "\"C:\\x\\Orvane Link.exe\""));
  ASSERT_TRUE(set_text(key, "kept", "yes"));
  EXPECT_EQ(stored("", below), std::optional<std::string>("C:\\x\\com.brask.orvane.json"));

  ASSERT_TRUE(remove_value(key, "Orvane Link"));
  EXPECT_EQ(stored("Orvane Link"), std::optional<std::string>());
  EXPECT_EQ(stored("kept"), std::optional<std::string>("yes"));

  ASSERT_TRUE(remove_key(below));
  EXPECT_FALSE(exists(Root::current_user, below));
  EXPECT_TRUE(exists(Root::current_user, key + "\\NativeMessagingHosts"));

  ASSERT_TRUE(set_text(below, "", "again"));
  ASSERT_TRUE(remove_key(key));  // with everything below it
  EXPECT_FALSE(exists(Root::current_user, key));
  EXPECT_FALSE(exists(Root::current_user, below));
}

TEST(RegistryLocalMachine, ReadsTheSystemsValues) {
  // Present on every system: where programs go.
  auto folder = text(Root::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  ASSERT_TRUE(folder) << folder.error().text;
  ASSERT_TRUE(*folder);
  EXPECT_FALSE((*folder)->empty());
  EXPECT_FALSE(exists(Root::local_machine, unique("SOFTWARE\\Orvane Link test ")));
}

// The App Paths look-up, through entries registered under the current user.
class AppPaths : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& exe : registered) (void)remove_key(kAppPaths + exe);
  }
  std::string add(std::string_view value) {
    std::string exe = unique("olink-test-") + ".exe";
    EXPECT_TRUE(set_text(kAppPaths + exe, "", value));
    registered.push_back(exe);
    return exe;
  }
  static constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  std::vector<std::string> registered;
};

TEST_F(AppPaths, TrimsQuotesAndBlanks) {
  struct Case {
    std::string stored;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
      {"  \"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" ",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"\"\"C:\\Zoë\\chrome.exe\"\"", "C:\\Zoë\\chrome.exe"},
      {"", std::nullopt},      // empty counts as not found
      {" \" \" ", std::nullopt},  // and so does nothing but quotes and blanks
  };
  for (const Case& c : cases) EXPECT_EQ(app_path(add(c.stored)), c.found) << c.stored;
  EXPECT_EQ(app_path(unique("olink-test-") + ".exe"), std::nullopt);
}

}  // namespace
}  // namespace olink::platform::registry
