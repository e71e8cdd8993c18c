#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "update/files.h"

namespace olink::update::files {

core::Result<platform::Fd> create_download(const std::string& path) {
  platform::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  if (!out.valid()) return core::fail(core::system_error(errno, "open", path));
  // An older download keeps its mode through the truncation.
  if (::fchmod(out.get(), 0700) != 0) return core::fail(core::system_error(errno, "chmod", path));
  return out;
}

core::Status sync(const platform::Fd& file, const std::string& path) {
  if (::fsync(file.get()) != 0) return core::fail(core::system_error(errno, "sync", path));
  return {};
}

core::Status move(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return core::fail(core::system_error(errno, "rename", from + " " + to));
}

void remove(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace olink::update::files
