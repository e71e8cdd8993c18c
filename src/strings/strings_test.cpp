#include "strings/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <set>

#include "testing/testing.h"

namespace olink::strings {
namespace {

std::set<std::string> placeholders(const std::string& text) {
  static const std::regex kPlaceholder(R"(\{[A-Za-z]+\})");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) found.insert(it->str());
  return found;
}

size_t count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool ends_with_ellipsis(std::string_view text) { return text.ends_with("…"); }

bool names_esc(const std::string& text) {
  static const std::regex kEsc(R"(\bEsc\b)");
  return std::regex_search(text, kEsc);
}

TEST(Strings, LanguagesInFileOrder) {
  EXPECT_EQ(languages(), (std::vector<std::string>{"en", "it", "de", "fr", "es", "pt"}));
}

TEST(Strings, EnglishHasEveryKeyOnce) {
  auto english = keys("en");
  EXPECT_EQ(english.size(), 114u);
  EXPECT_EQ(std::set<std::string>(english.begin(), english.end()).size(), english.size());
  EXPECT_EQ(english.front(), "app");
  EXPECT_EQ(english.back(), "orb.session.idle.watched");
  EXPECT_EQ(load("en").size(), english.size());
}

TEST(Strings, EveryLanguageHasTheEnglishKeysInOrder) {
  for (const auto& language : languages()) {
    EXPECT_EQ(keys(language), keys("en")) << language;
  }
}

TEST(Strings, EveryTextKeepsTheEnglishConventions) {
  const Table english = load("en");
  for (const auto& language : languages()) {
    const Table table = load(language);
    for (const auto& [key, text] : table) {
      const std::string& source = english.at(key);
      SCOPED_TRACE(language + " " + key + ": " + text);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(placeholders(text), placeholders(source));
      EXPECT_EQ(text.find("..."), std::string::npos);
      EXPECT_EQ(ends_with_ellipsis(text), ends_with_ellipsis(source));
      EXPECT_EQ(count(text, " · "), count(source, " · "));
      EXPECT_EQ(count(text, "·"), count(text, " · "));
      // Names stay untranslated.
      EXPECT_EQ(names_esc(text), names_esc(source));
      EXPECT_EQ(text.find("Orvane Link") != std::string::npos, source.find("Orvane Link") != std::string::npos);
      EXPECT_EQ(text.find("Orvane") != std::string::npos, source.find("Orvane") != std::string::npos);
    }
  }
}

TEST(Strings, EnglishTextsAreExact) {
  const Table english = load("en");
  const std::pair<std::string, std::string> cases[] = {
      {"app", "Orvane Link"},
      {"tray.connecting", "Connecting to Orvane…"},
      {"tray.level1", "1 · Files"},
      {"tray.foldersFull", "At Full control, a pass also reaches your user folder"},
      {"window.doneLead",
       "Orvane can now read files in {folder}. Allow more folders or more control from the Orvane Link icon {where}."},
      {"where.windows", "next to the clock"},
      {"where.darwin", "in the menu bar"},
      {"where.linux", "in the top bar"},
      {"error.generic", "That didn't work. Try again."},
      {"session.noteBody", "Until {time} at the latest. Press Esc to stop at any time."},
      {"orb.held", "Paused while you work · Continue when you're done"},
      {"orb.session.idle.watched", "Orvane can use this computer until {time} · shown in Orvane"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(lookup(english, key), text) << key;
}

TEST(Strings, LinuxPlaceFollowsTheOtherPlaces) {
  auto english = keys("en");
  auto darwin = std::find(english.begin(), english.end(), "where.darwin");
  ASSERT_NE(darwin, english.end());
  ASSERT_NE(darwin + 1, english.end());
  EXPECT_EQ(*(darwin + 1), "where.linux");
}

TEST(Strings, LanguageFollowsTheLocaleVariables) {
  struct Case {
    std::string_view lc_all, lc_messages, lang, language;
  };
  const Case cases[] = {
      {"", "", "", "en"},
      {"C", "", "", "en"},
      {"C.UTF-8", "", "", "en"},
      {"POSIX", "", "", "en"},
      {"d", "", "", "en"},
      {"ja_JP.UTF-8", "", "", "en"},
      {"en_GB.UTF-8", "", "", "en"},
      {"", "", "en_US.UTF-8", "en"},
      {"de_CH.UTF-8", "", "", "de"},
      {"ES_es", "", "", "es"},
      {"pt_BR", "", "", "pt"},
      {"it", "", "", "it"},
      {"", "", "fr_FR.UTF-8", "fr"},
      {"", "fr_FR.UTF-8", "", "fr"},
      {"it_IT.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", "it"},
      {"", "de_DE.UTF-8", "es_ES.UTF-8", "de"},
      // The first non-empty variable decides, even when it names no language of the file.
      {"C", "", "de_DE.UTF-8", "en"},
      {"", "C", "de_DE.UTF-8", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_from(c.lc_all, c.lc_messages, c.lang), c.language)
        << c.lc_all << " / " << c.lc_messages << " / " << c.lang;
  }
}

TEST(Strings, EachLanguageLoadsItsOwnTexts) {
  std::set<std::string> titles;
  for (const auto& language : languages()) titles.insert(lookup(load(language), "dialog.disconnectTitle"));
  EXPECT_EQ(titles.size(), languages().size());
}

TEST(Strings, UnknownLanguageLoadsEnglish) {
  EXPECT_EQ(load("ja"), load("en"));
  EXPECT_EQ(load(""), load("en"));
  EXPECT_TRUE(keys("ja").empty());
}

TEST(Strings, LoadStringsReadsTheEnvironment) {
  testing::ScopedEnv lc_all("LC_ALL", std::nullopt);
  testing::ScopedEnv lc_messages("LC_MESSAGES", "ja_JP.UTF-8");
  testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(load_strings(), load("en"));
  testing::ScopedEnv lc_messages_unset("LC_MESSAGES", std::nullopt);
  EXPECT_EQ(load_strings(), load("de"));
  EXPECT_EQ(lookup(load_strings(), "tray.quit"), "Orvane Link beenden");
}

TEST(Strings, FillReplacesEveryOccurrence) {
  struct Case {
    std::string_view text, name, expected;
  };
  const Case cases[] = {
      {"Updating to {v}…", "notes.txt", "Updating to 2.1…"},
      {"{v} then {v}", "notes.txt", "2.1 then 2.1"},
      {"Reading {name} until {time}", "notes.txt", "Reading notes.txt until 09:05"},
      // No value for {folder}: it stays as written.
      {"Files in {folder} until {time}", "notes.txt", "Files in {folder} until 09:05"},
      // A text without the placeholder is unchanged.
      {"Paused", "notes.txt", "Paused"},
      // A value that holds the placeholder itself is not filled again.
      {"{name} and {name}", "{name}", "{name} and {name}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.text, {{"v", "2.1"}, {"name", c.name}, {"time", "09:05"}}), c.expected) << c.text;
  }
}

TEST(Strings, MissingKeyIsEmpty) {
  const Table english = load("en");
  EXPECT_EQ(lookup(english, "orb.files.nothing"), "");
  EXPECT_EQ(lookup(Table{}, "app"), "");
  EXPECT_EQ(lookup(english, "app"), "Orvane Link");
}

TEST(Strings, ClockTimeIsLocalHoursAndMinutes) {
  {
    // Rome's zone as a rule, which Windows' C library reads too (it knows no zone names).
    testing::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    // 2024-05-01T07:05:09Z is 09:05 in Rome (summer time).
    EXPECT_EQ(clock_time(core::Time(std::chrono::seconds(1714547109))), "09:05");
    // 2024-01-15T22:30:00Z is 23:30 in Rome (winter time).
    EXPECT_EQ(clock_time(core::Time(std::chrono::seconds(1705357800))), "23:30");
  }
  tzset();
}

}  // namespace
}  // namespace olink::strings
