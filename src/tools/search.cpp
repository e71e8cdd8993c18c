// The plain search by name and text, for when the file index is not there.

#include <algorithm>

#include "core/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::size_t kMaxMatches = 50;
constexpr std::size_t kTextWindow = 262'144;  // read from the start of each file, once

// Depth first, each item looked at relative to its open folder, so a folder swapped for
// a link after it was looked at is not followed.
class Walk {
 public:
  explicit Walk(std::vector<std::string> words) : words_(std::move(words)) {}

  bool full() const { return found_.size() >= kMaxMatches; }
  std::vector<Match> take() { return std::move(found_); }

  // An allowed folder, resolved.
  void root(const std::string& path) { visit(platform::kNoFolder, path, path, 0); }

 private:
  // Looks at `name` in the folder open as `at` (kNoFolder: `name` is the full path).
  // Dot folders below an allowed folder are the system's and programs' own (".git",
  // ".cache") and are not entered; the allowed folder itself always is.
  void visit(platform::Native at, const std::string& name, const std::string& path, int depth) {
    if (full()) return;
    auto info = platform::look_at(at, name);
    if (!info || info->kind == platform::Kind::kLink) return;
    const bool folder = info->kind == platform::Kind::kFolder;
    if (folder && depth > 0 && platform::base_name(path).starts_with('.')) return;
    if (matches(at, name, path, folder)) found_.push_back({path, info->size, core::utc_seconds(info->modified)});
    if (folder) enter(open_folder(at, name), path, depth);
  }

  static platform::Native open_folder(platform::Native at, const std::string& name) {
    auto held = at == platform::kNoFolder ? platform::open_folder(name, platform::kListNames)
                                          : platform::open_folder_at(at, name, platform::kListNames);
    return held ? held->release() : platform::kNone;
  }

  void enter(platform::Native fd, const std::string& path, int depth) {
    platform::visit_folder(fd, path, depth, [&](const platform::FolderItem& item) {
      if (full()) return false;
      visit(item.at, item.here(), item.path, depth + 1);
      return true;
    });
  }

  // True when the name holds every word, or else the start of the file does.
  bool matches(platform::Native at, const std::string& name, const std::string& path, bool folder) {
    if (detail::contains_all(detail::lower(platform::base_name(path)), words_)) return true;
    if (folder) return false;
    auto fd = platform::open_file_at(at, name);
    if (!fd) return false;
    auto n = platform::read_some(fd->get(), window_.data(), window_.size(), path);
    if (!n || *n == 0) return false;
    std::string_view text(window_.data(), *n);
    return core::valid_utf8(text) && detail::contains_all(detail::lower(text), words_);
  }

  std::vector<std::string> words_;
  std::string window_ = std::string(kTextWindow, '\0');
  std::vector<Match> found_;
};

}  // namespace

core::Result<std::vector<Match>> search(std::string_view query, const Folders& folders) {
  auto wanted = detail::words(detail::lower(query));
  if (wanted.empty()) return core::fail("empty query");
  Walk walk(std::move(wanted));
  for (const auto& folder : folders) {
    auto root = detail::resolve(folder);
    if (root) walk.root(*root);
  }
  return walk.take();
}

nlohmann::ordered_json to_json(const std::vector<Match>& matches) {
  if (matches.empty()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& match : matches) {
    out.push_back({{"path", match.path}, {"size", match.size}, {"modified", match.modified}});
  }
  return out;
}

}  // namespace olink::tools
