#include "audit/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/timetext.h"
#include "core/wire.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace olink::audit {

namespace fs = std::filesystem;

core::Result<fs::path> path() {
  auto data = platform::data_dir();
  if (!data) return data;
  return *data / "audit.log";
}

namespace {

int open_for_append(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// What tells the file at the log's path apart: another file there, or the same one
// with other permissions, is opened anew.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid}; }

// The log kept open between entries, so that an entry costs a stat and a write
// instead of an open, a stat, a write and a close. One for the process: entries come
// from every thread and component.
class Appender {
 public:
  // The descriptor to write the next entry to, rotated first when the file is
  // strictly larger than the limit; none when the log cannot be opened.
  std::shared_ptr<platform::Fd> open(const fs::path& file) {
    struct stat st;
    const bool exists = ::stat(file.c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(mu_);
    if (exists && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
      fs::path previous = file;
      previous += ".1";
      std::rename(file.c_str(), previous.c_str());
    } else if (exists && held_ && file == path_ && identity_of(st) == identity_) {
      return held_;
    }
    held_.reset();
    auto fd = std::make_shared<platform::Fd>(open_for_append(file));
    if (!fd->valid() && errno == ENOENT) {
      (void)core::make_private_dir(file.parent_path());
      *fd = platform::Fd(open_for_append(file));
    }
    if (!fd->valid()) return nullptr;
    // Known by what was opened: a file that took the path meanwhile is opened anew next time.
    if (::fstat(fd->get(), &st) == 0) {
      held_ = fd;
      path_ = file;
      identity_ = identity_of(st);
    }
    return fd;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<platform::Fd> held_;
  fs::path path_;
  Identity identity_;
};

Appender& appender() {
  static Appender the_log;
  return the_log;
}

std::string entry(std::string_view action, nlohmann::json fields) {
  nlohmann::json line = fields.is_object() ? std::move(fields) : nlohmann::json::object();
  line["at"] = core::utc_seconds(core::Clock::now());
  line["action"] = std::string(action);
  return core::to_wire(line) + "\n";
}

}  // namespace

void log(std::string_view action, nlohmann::json fields) {
  auto file = path();
  if (!file) return;
  std::string line = entry(action, std::move(fields));
  auto fd = appender().open(*file);
  if (!fd) return;
  // One write per entry keeps lines of concurrent writers whole.
  (void)!::write(fd->get(), line.data(), line.size());
}

}  // namespace olink::audit
