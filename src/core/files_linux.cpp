#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace olink::core {

namespace fs = std::filesystem;

Status make_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(system_error(ENOTDIR, "mkdir", p.string()));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error(errno, "mkdir", it->string()));
  }
  return {};
}

Status make_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Status{} : fail(system_error(errno, "open", path.string()));
  ::close(fd);
  return {};
}

namespace {

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno, "write", path.string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Where `path` ends after following its symbolic links (dotfile managers keep files as
// links); a missing target is where the file will be made.
Result<fs::path> follow_links(fs::path path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there yet
      return fail(system_error(errno, "readlink", path.string()));
    }
    target.resize(static_cast<std::size_t>(n));
    path = path.parent_path() / fs::path(target);  // an absolute target replaces the folder
  }
  return fail(system_error(ELOOP, "readlink", path.string()));
}

}  // namespace

Status write_private_file(const fs::path& link_or_file, std::string_view bytes) {
  auto followed = follow_links(link_or_file);
  if (!followed) return fail(followed.error());
  const fs::path& path = *followed;
  if (auto made = make_private_dir(path.parent_path()); !made) return made;
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(system_error(errno, "open", temp));
  Status status = write_all(fd, bytes, temp);
  if (status && ::fchmod(fd, 0600) != 0) status = fail(system_error(errno, "chmod", temp));
  if (status && ::fsync(fd) != 0) status = fail(system_error(errno, "sync", temp));
  if (::close(fd) != 0 && status) status = fail(system_error(errno, "close", temp));
  if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(system_error(errno, "rename", temp));
  if (!status) ::unlink(temp.c_str());
  return status;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno, "open", path.string()));
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = system_error(errno, "read", path.string());
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace olink::core
