#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"

namespace olink::platform {

namespace {

core::Error rename_error(int error, const std::string& from, const std::string& to) {
  return core::system_error(error, "rename", from + " " + to);
}

std::string_view shown(const std::string& name, std::string_view path) { return path.empty() ? name : path; }

core::Error error_of(std::string_view op, const std::string& name, std::string_view path) {
  return core::system_error(errno, op, shown(name, path));
}

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISDIR(mode)) return Kind::kFolder;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

Info info_from(const struct stat& st) {
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Info{.kind = kind_of(st.st_mode),
              .size = static_cast<std::int64_t>(st.st_size),
              .modified = core::Time(std::chrono::duration_cast<core::Clock::duration>(since_epoch)),
              .permissions = static_cast<unsigned>(st.st_mode & 0777)};
}

// The names of a folder, packed one after another: one block for a whole folder, where
// a string each would cost an allocation for most names. Not copied or moved: the views
// point into `text`, which a short one keeps inside itself.
struct Names {
  Names() = default;
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  std::string text;
  std::vector<std::string_view> sorted;  // into `text`, in byte order
};

// The names of a folder already open, into `names` (empty); the caller closes it.
void names_in(DIR* dir, Names& names) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // where each is in `text`
  while (const dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    spans.emplace_back(names.text.size(), name.size());
    names.text += name;
  }
  names.sorted.reserve(spans.size());
  for (auto [at, size] : spans) names.sorted.push_back(std::string_view(names.text).substr(at, size));
  std::sort(names.sorted.begin(), names.sorted.end());
}

// A clean absolute path that reaches an item through no link names it as it really
// is. Opens it so with `flags` when it does; none for any failure, left to the longer
// way to tell, errors included.
std::optional<Fd> open_real(const std::string& text, int flags) {
  if (text.find('\0') != std::string::npos || !is_absolute(text) || clean(text) != text) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  Fd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how)));
  if (!fd.valid()) return std::nullopt;
  return fd;
}

// Finding out costs two calls, where asking the kernel for the name costs three.
bool is_real_path(const std::string& text) { return open_real(text, O_PATH).has_value(); }

}  // namespace

core::Result<std::string> resolve(std::string_view path) {
  std::string text(path);
  // The system would read only up to a NUL and resolve some other path.
  if (text.find('\0') != std::string::npos) return core::fail(core::system_error(EINVAL, "lstat", text));
  if (is_real_path(text)) return text;
  // Opening the item and asking the kernel for its name costs three calls, where
  // walking the path costs one per name; every tool call resolves several paths.
  int fd = ::open(text.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return core::fail(core::system_error(errno, "lstat", text));
  char name[PATH_MAX];
  ssize_t size = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  ::close(fd);
  if (size > 0 && name[0] == '/') return std::string(name, static_cast<std::size_t>(size));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return core::fail(core::system_error(errno, "lstat", text));
  return std::string(real.get());
}

std::optional<Fd> open_by_real_path(const std::string& path) {
  return open_real(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
}

std::vector<std::string> names_in(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  Names names;
  names_in(dir, names);
  ::closedir(dir);
  return {names.sorted.begin(), names.sorted.end()};
}

void visit_folder(int fd, const std::string& path, int depth,
                  const std::function<bool(const FolderItem& item)>& visit) {
  constexpr int kOpenDepth = 32;
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  Names names;
  names_in(dir, names);
  int at = ::dirfd(dir);
  if (depth >= kOpenDepth) {
    ::closedir(dir);
    dir = nullptr;
    at = AT_FDCWD;
  }
  // join(path, name) for every name, cleaned once: a listed name is one plain part, so
  // it only goes after the clean folder path. One buffer each serves all the items.
  std::string full = clean(path);
  if (full == ".") full.clear();
  else if (full.back() != kSeparator) full += kSeparator;
  const std::size_t folder_length = full.size();
  std::string name;
  for (std::string_view listed : names.sorted) {
    name = listed;
    full.resize(folder_length);
    full += listed;
    if (!visit(FolderItem{at, name, full})) break;
  }
  if (dir) ::closedir(dir);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool Fd::valid() const { return fd_ >= 0; }

core::Status write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::system_error(errno, "write", path));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Status copy_contents(int from, const std::string& from_path, int to, const std::string& to_path) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::system_error(errno, "read", from_path));
    if (n == 0) return {};
    OLINK_CHECK(write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)), to_path));
  }
}

core::Status Fd::close(std::string_view path) {
  if (::close(std::exchange(fd_, -1)) != 0) return core::fail(core::system_error(errno, "close", path));
  return {};
}

core::Result<Fd> open_folder(const std::string& path, int access) {
  const int flags = access | O_DIRECTORY | O_CLOEXEC;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  // Kernels before 5.6 lack the call; some sandboxes refuse calls they do not know.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return core::fail(core::system_error(errno, "open", path));
  return Fd(fd);
}

core::Status rename_new(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) return rename_new_by_link(from_dir, from, to_dir, to);
  return core::fail(rename_error(errno, from, to));
}

core::Status rename_new_by_link(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
    if (::unlinkat(from_dir, from.c_str(), 0) == 0) return {};
    const int error = errno;
    ::unlinkat(to_dir, to.c_str(), 0);
    return core::fail(rename_error(error, from, to));
  }
  if (errno == EEXIST) return core::fail(rename_error(EEXIST, from, to));
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return core::fail(rename_error(EEXIST, from, to));
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return core::fail(rename_error(errno, from, to));
  return {};
}

core::Result<Info> look_at(int folder, const std::string& name, std::string_view path) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return core::fail(error_of("stat", name, path));
  return info_from(st);
}

core::Result<Info> look(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::fail(error_of("stat", path, {}));
  return info_from(st);
}

core::Result<Info> info_of(int fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return core::fail(core::system_error(errno, "stat", path));
  return info_from(st);
}

core::Result<Fd> open_file_at(int folder, const std::string& name, std::string_view path) {
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return core::fail(error_of("open", name, path));
  return fd;
}

core::Result<Fd> open_folder_at(int folder, const std::string& name, int access, std::string_view path) {
  Fd fd(::openat(folder, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return core::fail(error_of("open", name, path));
  return fd;
}

core::Status make_folder_at(int folder, const std::string& name, std::string_view path) {
  if (::mkdirat(folder, name.c_str(), 0755) != 0) return core::fail(error_of("mkdir", name, path));
  return {};
}

core::Result<Fd> create_file_at(int folder, const std::string& name, unsigned permissions, std::string_view path) {
  Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (!fd.valid()) return core::fail(error_of("open", name, path));
  return fd;
}

core::Status remove_at(int folder, const std::string& name, std::string_view path) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return core::fail(error_of("remove", name, path));
  return {};
}

core::Status set_permissions(int fd, unsigned permissions, std::string_view path) {
  if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return core::fail(core::system_error(errno, "chmod", path));
  return {};
}

core::Result<std::size_t> read_some(int fd, char* buffer, std::size_t size, std::string_view path) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return core::fail(core::system_error(errno, "read", path));
  }
}

}  // namespace olink::platform
