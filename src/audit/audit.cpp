#include "audit/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/timetext.h"
#include "core/wire.h"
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

// The log open for appending, made with its folder when missing. One previous file
// is kept: a log strictly larger than the limit moves to audit.log.1 first.
int open_log(const fs::path& file) {
  int fd = open_for_append(file);
  if (fd < 0 && errno == ENOENT) {
    (void)core::make_private_dir(file.parent_path());
    fd = open_for_append(file);
  }
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
    ::close(fd);
    fs::path previous = file;
    previous += ".1";
    std::rename(file.c_str(), previous.c_str());
    fd = open_for_append(file);
  }
  return fd;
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
  int fd = open_log(*file);
  if (fd < 0) return;
  // One write per entry keeps lines of concurrent writers whole.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace olink::audit
