#pragma once
// The tray menu as data: rebuilt whole from the configuration, the connection, the
// presence lines and the update check at every change, then drawn by the shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/timetext.h"
#include "strings/strings.h"

namespace olink::desktop {

enum class ItemKind { kPlain, kDisabled, kRadio, kSubmenu, kSeparator };

// What choosing an item does; `level` or `path` carry its argument.
enum class Action {
  kNone,
  kAskAllow,
  kAskDeny,
  kSessionStop,
  kOpen,
  kSetLevel,
  kAddFolder,
  kRemoveFolder,
  kOpenLog,
  kDisconnect,
  kPair,
  kCheckUpdates,
  kQuit,
};

struct MenuItem {
  ItemKind kind = ItemKind::kPlain;
  std::string label;
  Action action = Action::kNone;
  bool checked = false;  // radio items
  int level = 0;         // kSetLevel
  std::string path;      // kRemoveFolder
  std::vector<MenuItem> children;  // submenus

  bool operator==(const MenuItem&) const = default;
};

// Everything a rebuild reads.
struct MenuState {
  std::optional<config::Config> config;  // none when not paired
  bool online = false;
  std::string ask_line;      // a pending ask; empty when none
  std::string waiting_line;  // a wait in the chat; empty when none
  std::optional<core::Time> session_end;  // the active control session's end
  std::string version;
  bool updater = false;  // updates are on
  bool checking = false;
  std::string found;     // the version a tray check is installing
  bool current = false;  // the last tray check found nothing newer
};

std::vector<MenuItem> fill(const MenuState& state, const strings::Table& t);

// A line short enough for a menu item: at most 64 code points, cut at a word boundary
// in its second half when there is one, with "…" at the end.
std::string tray_line(std::string_view line);

}  // namespace olink::desktop
