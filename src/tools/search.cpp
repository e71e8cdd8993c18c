// The plain search by name and text, for when the file index is not there.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/utf8.h"
#include "platform/paths.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace detail {

std::vector<std::string> names_in(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_in(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::vector<std::string> names = names_in(dir);
  ::closedir(dir);
  return names;
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxMatches = 50;
constexpr std::size_t kTextWindow = 262'144;  // read from the start of each file, once

class Walk {
 public:
  explicit Walk(std::vector<std::string> words) : words_(std::move(words)) {}

  bool full() const { return found_.size() >= kMaxMatches; }
  std::vector<Match> take() { return std::move(found_); }

  // Depth first. Dot folders below an allowed folder are the system's and programs'
  // own (".git", ".cache") and are not entered; the allowed folder itself always is.
  void visit(const std::string& path, bool root) {
    if (full()) return;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder && !root && platform::base_name(path).starts_with('.')) return;
    if (matches(path)) {
      found_.push_back({path, static_cast<std::int64_t>(st.st_size), core::utc_seconds(detail::modified_time(st))});
    }
    if (!folder) return;
    for (const auto& name : detail::names_in(path)) {
      if (full()) return;
      visit(platform::join(path, name), false);
    }
  }

 private:
  // True when the name holds every word, or else the start of the file does.
  bool matches(const std::string& path) {
    if (detail::contains_all(detail::lower(platform::base_name(path)), words_)) return true;
    // A pipe without a writer must not hold the search.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, window_.data(), window_.size());
    ::close(fd);
    if (n <= 0) return false;
    std::string_view text(window_.data(), static_cast<std::size_t>(n));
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
    if (root) walk.visit(*root, true);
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
