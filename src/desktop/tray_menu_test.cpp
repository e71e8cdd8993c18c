#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "testing/testing.h"

namespace olink::desktop {
namespace {

using K = ItemKind;

const strings::Table& english() {
  static const strings::Table t = strings::load("en");
  return t;
}

config::Config paired(int level, std::vector<std::string> folders) {
  config::Config config;
  config.device_id = "dev-1";
  config.level = level;
  config.folders = std::move(folders);
  return config;
}

// Label and kind of each row, with submenus flattened as "  " + child.
std::vector<std::string> rows(const std::vector<MenuItem>& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    std::string mark;
    switch (item.kind) {
      case K::kSeparator: mark = "---"; break;
      case K::kDisabled: mark = "(" + item.label + ")"; break;
      case K::kRadio: mark = (item.checked ? "(*) " : "( ) ") + item.label; break;
      case K::kSubmenu: mark = item.label + " >"; break;
      case K::kPlain: mark = item.label; break;
    }
    out.push_back(indent + mark);
    auto children = rows(item.children, indent + "  ");
    out.insert(out.end(), children.begin(), children.end());
  }
  return out;
}

TEST(TrayMenu, NotPaired) {
  MenuState state{.version = "1.2.3", .updater = true};
  EXPECT_EQ(rows(fill(state, english())),
            (std::vector<std::string>{"(Not connected to Orvane)", "---", "Connect this computer…", "---",
                                      "(Version 1.2.3)", "Check for updates", "Quit Orvane Link"}));
}

TEST(TrayMenu, PairedLevelTwoWithoutFoldersHasNoRemoveMenu) {
  MenuState state{.config = paired(2, {}), .online = true, .version = "1.2.3"};
  EXPECT_EQ(rows(fill(state, english())),
            (std::vector<std::string>{"(Connected to Orvane)", "---", "Open Orvane Link", "Level >",
                                      "  ( ) 1 · Files", "  (*) 2 · Apps", "  ( ) 3 · Full control",
                                      "Allowed folders >", "  ---", "  Add a folder…", "Show activity log", "---",
                                      "Disconnect this computer…", "---", "(Version 1.2.3)", "Quit Orvane Link"}));
}

TEST(TrayMenu, FullControlWithFoldersWhileOffline) {
  MenuState state{.config = paired(3, {"/home/ann/Orvane", "/home/ann/Work"}), .version = "1.2.3"};
  auto menu = fill(state, english());
  EXPECT_EQ(rows(menu), (std::vector<std::string>{
                            "(Connecting to Orvane…)", "---", "Open Orvane Link", "Level >", "  ( ) 1 · Files",
                            "  ( ) 2 · Apps", "  (*) 3 · Full control", "Allowed folders >", "  (/home/ann/Orvane)",
                            "  (/home/ann/Work)", "  ---", "  (At Full control, a pass also reaches your user folder)",
                            "  ---", "  Add a folder…", "  Remove a folder >", "    /home/ann/Orvane",
                            "    /home/ann/Work", "Show activity log", "---", "Disconnect this computer…", "---",
                            "(Version 1.2.3)", "Quit Orvane Link"}));
  // The actions carry their arguments.
  const auto& level_three = menu[3].children[2];
  EXPECT_EQ(level_three.action, Action::kSetLevel);
  EXPECT_EQ(level_three.level, 3);
  const auto& removal = menu[4].children.back().children[1];
  EXPECT_EQ(removal.action, Action::kRemoveFolder);
  EXPECT_EQ(removal.path, "/home/ann/Work");
}

TEST(TrayMenu, AskWaitAndSessionLinesComeFirst) {
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  MenuState state{.config = paired(1, {}),
                  .online = true,
                  .ask_line = "Orvane asks to open apps and save files on this computer",
                  .waiting_line = "Your turn in the chat",
                  .session_end = core::Time(std::chrono::seconds(1'700'000'000)),  // 22:13 UTC
                  .version = "1.2.3"};
  auto menu = fill(state, english());
  auto all = rows(menu);
  std::vector<std::string> top(all.begin(), all.begin() + 9);
  EXPECT_EQ(top, (std::vector<std::string>{"(Connected to Orvane)",
                                           "(Orvane asks to open apps and save files on this computer)", "Allow",
                                           "Not now", "---", "(Your turn in the chat)",
                                           "(Orvane is using this computer (22:13))", "Stop using this computer", "---"}));
  EXPECT_EQ(menu[2].action, Action::kAskAllow);
  EXPECT_EQ(menu[3].action, Action::kAskDeny);
  EXPECT_EQ(menu[7].action, Action::kSessionStop);
  tzset();
}

TEST(TrayMenu, UpdateEntries) {
  struct Case {
    const char* name;
    MenuState state;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"updates off", {.version = "1.2.3"}, {"(Version 1.2.3)", "Quit Orvane Link"}},
      {"idle", {.version = "1.2.3", .updater = true}, {"(Version 1.2.3)", "Check for updates", "Quit Orvane Link"}},
      {"checking",
       {.version = "1.2.3", .updater = true, .checking = true},
       {"(Version 1.2.3)", "(Checking for updates…)", "Quit Orvane Link"}},
      {"installing",
       {.version = "1.2.3", .updater = true, .checking = true, .found = "1.3.0"},
       {"(Version 1.2.3)", "(Updating to 1.3.0…)", "Quit Orvane Link"}},
      {"up to date",
       {.version = "1.2.3", .updater = true, .current = true},
       {"(Version 1.2.3 · up to date)", "Check for updates", "Quit Orvane Link"}},
  };
  for (const auto& c : cases) {
    auto all = rows(fill(c.state, english()));
    std::vector<std::string> tail(all.end() - std::ptrdiff_t(c.tail.size()), all.end());
    EXPECT_EQ(tail, c.tail) << c.name;
  }
}

TEST(TrayMenu, OtherLanguages) {
  auto german = strings::load("de");
  auto menu = fill(MenuState{.version = "1.2.3"}, german);
  EXPECT_EQ(menu.front().label, strings::lookup(german, "tray.notPaired"));
  EXPECT_EQ(menu.back().label, strings::lookup(german, "tray.quit"));
}

TEST(TrayLine, Shortening) {
  struct Case {
    std::string line;
    std::string want;
  };
  const std::string sixty_four(64, 'a');
  const std::string hundred =
      "Waiting for your approval in the chat about the report you asked for yesterday, with the numbers";
  const Case cases[] = {
      {"", ""},
      {sixty_four, sixty_four},
      {sixty_four + "b", std::string(63, 'a') + "…"},  // no space: a plain cut
      {hundred, "Waiting for your approval in the chat about the report you…"},
      // The last space of the cut lies in its first half: the cut stays whole.
      {"a " + std::string(70, 'b'), "a " + std::string(61, 'b') + "…"},
      // Marks before the cut are dropped with the space.
      {std::string(50, 'x') + " · " + std::string(30, 'y'), std::string(50, 'x') + "…"},
      {std::string(40, 'x') + " \"" + std::string(10, 'y') + "\": " + std::string(30, 'z'),
       std::string(40, 'x') + " \"" + std::string(10, 'y') + "…"},
  };
  for (const auto& c : cases) {
    auto got = tray_line(c.line);
    EXPECT_EQ(got, c.want) << c.line;
    EXPECT_LE(core::rune_count(got), 64u) << c.line;
  }
  // Code points, not bytes: 64 "é" stay whole, 65 are cut to 63 and "…".
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "é";
  EXPECT_EQ(tray_line(accents), accents);
  std::string cut;
  for (int i = 0; i < 63; ++i) cut += "é";
  EXPECT_EQ(tray_line(accents + "é"), cut + "…");
}

}  // namespace
}  // namespace olink::desktop
