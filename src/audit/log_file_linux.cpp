#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "audit/log_file.h"

namespace olink::audit::log_file {

const bool kKeepOpen = true;

namespace {

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mode, (std::uint64_t{st.st_uid} << 32) | st.st_gid};
}

}  // namespace

std::optional<Look> look(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Look{static_cast<std::uintmax_t>(st.st_size), identity_of(st)};
}

core::Result<platform::Fd> open_for_append(const std::filesystem::path& path) {
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return core::fail(core::system_error(errno, "open", path.string()));
  return fd;
}

std::optional<Identity> identity_of(const platform::Fd& file) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

void append(const platform::Fd& file, std::string_view line) { (void)!::write(file.get(), line.data(), line.size()); }

void rotate(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::rename(from.c_str(), to.c_str());
}

}  // namespace olink::audit::log_file
