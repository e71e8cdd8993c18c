#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "index/watch.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace olink::index {

namespace {

constexpr std::uint32_t kItemEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolderEvents = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class InotifyWatch final : public Watch {
 public:
  explicit InotifyWatch(platform::Fd fd) : fd_(std::move(fd)) {}

  void add(const std::string& path, bool root) override {
    const std::uint32_t mask = kItemEvents | kFolderEvents | (root ? IN_DELETE_SELF | IN_MOVE_SELF : 0);
    const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
    if (wd < 0) {
      // Out of watches: from here on changes would go unseen. A folder that went or
      // cannot be read is told by its parent's events, or holds nothing a walk sees.
      if (errno == ENOSPC || errno == ENOMEM) changed_.lost = out_of_watches_ = true;
      return;
    }
    // A folder moved keeps its watch; the walk that finds it at its new place renames it.
    folders_[wd] = Folder{path, root};
  }

  Changed take() override {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EAGAIN: nothing more queued
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        note(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return std::exchange(changed_, Changed{});
  }

  bool out_of_watches() const override { return out_of_watches_; }

 private:
  struct Folder {
    std::string path;
    bool root = false;
  };

  void note(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      changed_.lost = true;
      return;
    }
    auto it = folders_.find(event.wd);
    if (it == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      if (it->second.root) changed_.lost = true;
      folders_.erase(it);
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (it->second.root) changed_.lost = true;  // an allowed folder went or moved
      return;
    }
    if (event.len == 0) return;
    const std::string& folder = it->second.path;
    changed_.items_of.insert(folder);
    if (event.mask & IN_ISDIR) changed_.trees.insert(platform::join(folder, event.name));
  }

  platform::Fd fd_;
  std::unordered_map<int, Folder> folders_;
  Changed changed_;
  bool out_of_watches_ = false;
};

}  // namespace

std::unique_ptr<Watch> Watch::start() {
  platform::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return nullptr;
  return std::make_unique<InotifyWatch>(std::move(fd));
}

}  // namespace olink::index
