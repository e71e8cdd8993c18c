#include "desktop/tray_menu.h"

#include <array>

#include "core/utf8.h"

namespace olink::desktop {
namespace {

constexpr std::size_t kMaxLine = 64;

MenuItem disabled(std::string label) { return {.kind = ItemKind::kDisabled, .label = std::move(label)}; }
MenuItem plain(std::string label, Action action) {
  return {.kind = ItemKind::kPlain, .label = std::move(label), .action = action};
}
MenuItem separator() { return {.kind = ItemKind::kSeparator}; }
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  return {.kind = ItemKind::kSubmenu, .label = std::move(label), .children = std::move(children)};
}

std::string connection_line(const MenuState& s, const strings::Table& t) {
  if (!s.config) return strings::lookup(t, "tray.notPaired");
  return strings::lookup(t, s.online ? "tray.connected" : "tray.connecting");
}

void add_presence(std::vector<MenuItem>& menu, const MenuState& s, const strings::Table& t) {
  if (!s.ask_line.empty()) {
    menu.push_back(disabled(s.ask_line));
    menu.push_back(plain(strings::lookup(t, "orb.allow"), Action::kAskAllow));
    menu.push_back(plain(strings::lookup(t, "orb.notNow"), Action::kAskDeny));
    menu.push_back(separator());
  }
  if (!s.waiting_line.empty()) menu.push_back(disabled(tray_line(s.waiting_line)));
  if (s.session_end) {
    menu.push_back(disabled(strings::lookup(t, "tray.sessionActive") + " (" +
                            core::local_hours_minutes(*s.session_end) + ")"));
    menu.push_back(plain(strings::lookup(t, "tray.sessionStop"), Action::kSessionStop));
  }
}

MenuItem level_menu(int configured, const strings::Table& t) {
  std::vector<MenuItem> levels;
  for (int n = 1; n <= 3; ++n) {
    levels.push_back({.kind = ItemKind::kRadio,
                      .label = strings::lookup(t, "tray.level" + std::to_string(n)),
                      .action = Action::kSetLevel,
                      .checked = n == configured,
                      .level = n});
  }
  return submenu(strings::lookup(t, "tray.level"), std::move(levels));
}

MenuItem folders_menu(const config::Config& config, const strings::Table& t) {
  std::vector<MenuItem> items;
  for (const auto& folder : config.folders) items.push_back(disabled(folder));
  if (config.level == 3) {
    items.push_back(separator());
    items.push_back(disabled(strings::lookup(t, "tray.foldersFull")));
  }
  items.push_back(separator());
  items.push_back(plain(strings::lookup(t, "tray.addFolder"), Action::kAddFolder));
  if (!config.folders.empty()) {
    std::vector<MenuItem> removals;
    for (const auto& folder : config.folders) {
      removals.push_back({.kind = ItemKind::kPlain, .label = folder, .action = Action::kRemoveFolder, .path = folder});
    }
    items.push_back(submenu(strings::lookup(t, "tray.removeFolder"), std::move(removals)));
  }
  return submenu(strings::lookup(t, "tray.folders"), std::move(items));
}

void add_settings(std::vector<MenuItem>& menu, const MenuState& s, const strings::Table& t) {
  if (!s.config) {
    menu.push_back(plain(strings::lookup(t, "tray.pair"), Action::kPair));
    return;
  }
  menu.push_back(plain(strings::lookup(t, "tray.open"), Action::kOpen));
  menu.push_back(level_menu(s.config->level, t));
  menu.push_back(folders_menu(*s.config, t));
  menu.push_back(plain(strings::lookup(t, "tray.log"), Action::kOpenLog));
  menu.push_back(separator());
  menu.push_back(plain(strings::lookup(t, "tray.disconnect"), Action::kDisconnect));
}

void add_version(std::vector<MenuItem>& menu, const MenuState& s, const strings::Table& t) {
  auto line = strings::fill(strings::lookup(t, "tray.version"), {{"v", s.version}});
  if (s.current) line += " · " + strings::lookup(t, "tray.upToDate");
  menu.push_back(disabled(std::move(line)));
  if (!s.updater) return;
  if (!s.found.empty()) {
    menu.push_back(disabled(strings::fill(strings::lookup(t, "tray.updating"), {{"v", s.found}})));
  } else if (s.checking) {
    menu.push_back(disabled(strings::lookup(t, "tray.checking")));
  } else {
    menu.push_back(plain(strings::lookup(t, "tray.checkUpdates"), Action::kCheckUpdates));
  }
}

// The byte length of the first `runes` code points of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t runes) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < runes && pos < text.size(); ++n) pos += core::decode_rune(text, pos).width;
  return pos;
}

bool drop_trailing_mark(std::string& cut) {
  constexpr std::array<std::string_view, 7> kMarks{" ", "·", ",", ".", ";", ":", "\""};
  for (auto mark : kMarks) {
    if (cut.ends_with(mark)) {
      cut.resize(cut.size() - mark.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<MenuItem> fill(const MenuState& state, const strings::Table& t) {
  std::vector<MenuItem> menu;
  menu.push_back(disabled(connection_line(state, t)));
  add_presence(menu, state, t);
  menu.push_back(separator());
  add_settings(menu, state, t);
  menu.push_back(separator());
  add_version(menu, state, t);
  menu.push_back(plain(strings::lookup(t, "tray.quit"), Action::kQuit));
  return menu;
}

std::string tray_line(std::string_view line) {
  if (core::rune_count(line) <= kMaxLine) return std::string(line);
  std::string cut(line.substr(0, prefix_bytes(line, kMaxLine - 1)));
  if (auto space = cut.rfind(' '); space != std::string::npos && space > cut.size() / 2) cut.resize(space);
  while (drop_trailing_mark(cut)) {
  }
  return cut + "…";
}

}  // namespace olink::desktop
