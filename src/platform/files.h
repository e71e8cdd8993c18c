#pragma once
// Working in folders held open, so that a path checked once cannot be redirected by a
// folder swapped for a link afterwards, and renames that never replace anything.

#include <dirent.h>
#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace olink::platform {

// A file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes it now, giving close()'s error for `path`.
  core::Status close(std::string_view path);

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after short writes and interruptions; the
// error names `path` ("write <path>: …").
core::Status write_all(int fd, std::string_view bytes, const std::string& path);
// Copies everything left to read in `from` into `to`; errors name the side that failed
// ("read <from_path>: …", "write <to_path>: …").
core::Status copy_contents(int from, const std::string& from_path, int to, const std::string& to_path);

// The real path, links followed; the system's error ("lstat <path>: …") when there is
// none, and EINVAL for a path holding a NUL.
core::Result<std::string> resolve(std::string_view path);

// The names in a folder in byte order, without "." and ".."; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);
// The same for a folder already open; the caller closes it.
std::vector<std::string> names_in(DIR* dir);

// One item of a folder that a walk holds open.
struct FolderItem {
  int at;                   // the open folder; AT_FDCWD deep in a walk (then use `path`)
  const std::string& name;  // its name in the folder
  const std::string& path;  // its full path
  // What to name it by relative to `at`.
  const char* here() const { return at == AT_FDCWD ? path.c_str() : name.c_str(); }
};

// Lists the folder open as `fd` (taken over and closed before this returns), at `depth`
// of a walk, and gives each item to `visit` in byte order until it returns false. From
// depth 32 on the folder is closed before the visits and its items are named by full
// path, so a walk keeps at most 32 folders open however deep it goes.
void visit_folder(int fd, const std::string& path, int depth,
                  const std::function<bool(const FolderItem& item)>& visit);

// Opens the folder at a resolved path with `access` (O_PATH: only to name items in it,
// O_RDONLY: also to read its names), refusing any link on the way, so a folder swapped
// for a link since the path was resolved is not entered. Where the system cannot refuse
// links along the way, only the last name is checked.
core::Result<Fd> open_folder(const std::string& path, int access = O_PATH);

// Renames `from` in the folder `from_dir` to `to` in `to_dir` (AT_FDCWD: names are
// paths) only when nothing is at `to`, failing with EEXIST otherwise. On file systems
// that cannot rename without replacing, rename_new_by_link() does it.
core::Status rename_new(int from_dir, const std::string& from, int to_dir, const std::string& to);
// rename_new() by a hard link and the removal of the old name, which cannot replace
// either. Where hard links are refused (folders, some file systems), a check then a
// rename is the best left.
core::Status rename_new_by_link(int from_dir, const std::string& from, int to_dir, const std::string& to);

}  // namespace olink::platform
