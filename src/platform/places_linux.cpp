// Known folders from the XDG user-dirs file (user-dirs.dirs in the configuration
// folder), written by xdg-user-dirs-update as shell assignments:
//   XDG_DOCUMENTS_DIR="$HOME/Documents"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace olink::platform {

namespace {

struct Row {
  const char* name;
  const char* key;
};

constexpr Row kRows[] = {
    {"Desktop", "XDG_DESKTOP_DIR"}, {"Documents", "XDG_DOCUMENTS_DIR"}, {"Downloads", "XDG_DOWNLOAD_DIR"},
    {"Pictures", "XDG_PICTURES_DIR"}, {"Music", "XDG_MUSIC_DIR"},       {"Videos", "XDG_VIDEOS_DIR"},
};

std::string user_dirs_file(const std::string& home) {
  // A relative XDG_CONFIG_HOME is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && is_absolute(config)) return join(config, "user-dirs.dirs");
  return join(join(home, ".config"), "user-dirs.dirs");
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The folder of one `KEY="value"` line, or none for a line that is not one. The value
// is "$HOME" with an optional "/..." after it, or an absolute path; a back slash
// escapes the next character as in the shell.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line, const std::string& home) {
  skip_blanks(line);
  if (line.starts_with('#')) return std::nullopt;
  auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string key(line.substr(0, equals));
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  line.remove_prefix(equals + 1);
  skip_blanks(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  if (line.starts_with("$HOME")) {
    std::string_view after = line.substr(5);
    if (!after.empty() && after.front() != '/' && after.front() != '"') return std::nullopt;
    value = home;
    line = after;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  for (;;) {
    if (line.empty()) return std::nullopt;  // no closing quote
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') break;
    if (c == '\\' && !line.empty()) {
      c = line.front();
      line.remove_prefix(1);
    }
    value += c;
  }
  return std::pair{std::move(key), clean(value)};
}

// Every assignment in the file; a later line wins. No file means no assignments.
std::map<std::string, std::string> read_assignments(const std::string& file, const std::string& home) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_line(line, home)) values[parsed->first] = parsed->second;
  }
  return values;
}

}  // namespace

std::vector<KnownFolder> known_folders() {
  auto home_path = home_dir();
  if (!home_path) return {};
  const std::string home = clean(home_path->string());
  auto values = read_assignments(user_dirs_file(home), home);
  std::vector<KnownFolder> out;
  for (const Row& row : kRows) {
    auto found = values.find(row.key);
    std::string path = found == values.end() ? join(home, row.name) : found->second;
    // Pointing a folder at the home folder itself is how it is switched off.
    if (path == home) continue;
    out.push_back({row.name, std::move(path)});
  }
  return out;
}

}  // namespace olink::platform
