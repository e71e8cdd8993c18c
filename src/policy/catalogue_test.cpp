// The catalogue's lookups, answered from the rows.
#include "policy/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olink::policy {
namespace {

using Keys = std::vector<std::string_view>;

Keys keys(std::span<const std::string_view> span) { return {span.begin(), span.end()}; }

TEST(Catalogue, EveryToolInOrderWithWhatItNeeds) {
  struct Row {
    std::string_view name;
    int level;
    bool approval, session;
    Keys path, wide;
  };
  const Row want[] = {
      {"files.search", 1, false, false, {}, {}},
      {"files.list", 1, false, false, {}, {"path"}},  // listing never leads to a folder question
      {"files.summary", 1, false, false, {"path"}, {}},
      {"files.check", 1, false, false, {"path"}, {}},
      {"files.scan", 1, false, false, {"path"}, {"path"}},
      {"files.read", 1, false, false, {"path"}, {"path"}},
      {"files.get", 1, false, false, {"path"}, {"path"}},
      {"files.write", 2, true, false, {"path", "to"}, {"path", "to"}},
      {"open", 2, false, false, {"target"}, {"target"}},
      {"run", 3, true, false, {}, {}},
      {"session.start", 3, true, false, {}, {}},
      {"session.end", 3, false, false, {}, {}},  // level 3, yet neither approval nor session
      {"browser", 3, false, true, {"path"}, {"path"}},
      {"browser.confirm", 3, true, true, {}, {}},
      {"screen.capture", 3, false, true, {}, {}},
      {"input", 3, false, true, {}, {}},
      {"approvers.add", 1, true, false, {}, {}},  // level 1, yet always a passkey
  };
  ASSERT_EQ(tools().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Row& row = want[i];
    EXPECT_EQ(tools()[i].name, row.name);
    EXPECT_EQ(tools()[i].level, row.level) << row.name;
    EXPECT_EQ(level_of(row.name), row.level) << row.name;
    EXPECT_EQ(needs_approval(row.name), row.approval) << row.name;
    EXPECT_EQ(needs_session(row.name), row.session) << row.name;
    EXPECT_EQ(keys(path_keys(row.name)), row.path) << row.name;
    EXPECT_EQ(keys(wide_keys(row.name)), row.wide) << row.name;
  }
}

TEST(Catalogue, NamesOutsideItAreUnknown) {
  // notify is answered before the catalogue is looked at; the others are no tools.
  for (std::string_view name : {"files.delete", "Files.read", "notify", ""}) {
    EXPECT_FALSE(level_of(name)) << name;
    EXPECT_FALSE(needs_approval(name)) << name;
    EXPECT_FALSE(needs_session(name)) << name;
    EXPECT_TRUE(path_keys(name).empty()) << name;
    EXPECT_TRUE(wide_keys(name).empty()) << name;
  }
}

TEST(Catalogue, BrowserOperations) {
  for (std::string_view action : {"tabs", "open", "snapshot", "click", "type", "fill", "select", "check", "upload",
                                  "key", "scroll", "screenshot", "wait", "back"}) {
    EXPECT_TRUE(is_browser_action(action)) << action;
  }
  for (std::string_view action : {"download", "Click", ""}) EXPECT_FALSE(is_browser_action(action)) << action;
}

}  // namespace
}  // namespace olink::policy
