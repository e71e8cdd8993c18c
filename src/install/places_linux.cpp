// The installation's places and files the Linux way: XDG folders, desktop entries and
// an icon of our own.
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "install/detail.h"
#include "install/install.h"
#include "platform/folders.h"

namespace olink::install {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "orvane-link";

// The atom mark: three orbits around a nucleus.
constexpr char kIcon[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <rect width="64" height="64" rx="14" fill="#1f3b73"/>
  <g fill="none" stroke="#ffffff" stroke-width="3">
    <ellipse cx="32" cy="32" rx="24" ry="9"/>
    <ellipse cx="32" cy="32" rx="24" ry="9" transform="rotate(60 32 32)"/>
    <ellipse cx="32" cy="32" rx="24" ry="9" transform="rotate(120 32 32)"/>
  </g>
  <circle cx="32" cy="32" r="5" fill="#ffb84d"/>
</svg>
)svg";

// A value of a desktop entry: back slashes and line breaks escaped.
std::string entry_text(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The Exec value: the program quoted as the desktop entry rules ask, then escaped as
// any value; field codes (%) doubled.
std::string exec_value(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return entry_text(quoted + "\"");
}

}  // namespace

Places places() {
  Places p;
  auto data = platform::data_home();
  if (data) {
    p.dir = *data / kName;
    p.exe = p.dir / kName;
    p.record = p.dir / "install.json";
    p.menu_entry = *data / "applications" / (std::string(kName) + ".desktop");
    p.icon = *data / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kName) + ".svg");
  }
  p.config = platform::config_dir();
  if (p.config.is_absolute()) p.autostart = p.config.parent_path() / "autostart" / (std::string(kName) + ".desktop");
  return p;
}

std::string desktop_entry(const Places& at, bool login) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orvane Link\n"
      "Comment=Lets Orvane work on this computer, within the folders and level you allow.\n"
      "Exec=" + exec_value(at.exe.string()) + "\n" +
      // A system-wide program has no folder of its own to work in.
      (at.dir.empty() ? "" : "Path=" + entry_text(at.dir.string()) + "\n") +
      "Icon=" + entry_text(at.icon.string()) + "\n"
      "Terminal=false\n";
  if (login) return entry + "X-GNOME-Autostart-enabled=true\n";
  return entry + "Categories=Utility;\nStartupNotify=false\n";
}

std::string icon_svg() { return kIcon; }

}  // namespace olink::install
