#include "audit/audit.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "audit/log_file.h"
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

// The log kept open between entries where the system allows it, so that an entry
// costs a stat and a write instead of an open, a stat, a write and a close. One for the
// process: entries come from every thread and component.
class Appender {
 public:
  // The descriptor to write the next entry to, rotated first when the file is
  // strictly larger than the limit; none when the log cannot be opened.
  std::shared_ptr<platform::Fd> open(const fs::path& file) {
    const auto now = log_file::look(file);
    std::lock_guard<std::mutex> guard(mu_);
    if (now && now->size > kRotateAbove) {
      fs::path previous = file;
      previous += ".1";
      log_file::rotate(file, previous);
    } else if (now && held_ && file.native() == path_.native() && now->identity == identity_) {
      return held_;
    }
    held_.reset();
    auto opened = log_file::open_for_append(file);
    if (!opened && opened.error().sys == ENOENT) {
      (void)core::make_private_dir(file.parent_path());
      opened = log_file::open_for_append(file);
    }
    if (!opened) return nullptr;
    auto fd = std::make_shared<platform::Fd>(std::move(*opened));
    // Known by what was opened: a file that took the path meanwhile is opened anew next time.
    if (!log_file::kKeepOpen) return fd;
    if (auto identity = log_file::identity_of(*fd)) {
      held_ = fd;
      path_ = file;
      identity_ = *identity;
    }
    return fd;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<platform::Fd> held_;
  fs::path path_;
  log_file::Identity identity_;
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
  log_file::append(*fd, line);
}

}  // namespace olink::audit
