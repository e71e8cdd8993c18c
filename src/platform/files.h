#pragma once
// Working in folders held open, so that a path checked once cannot be redirected by a
// folder swapped for a link afterwards, and renames that never replace anything.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/timetext.h"

#ifdef _WIN32
namespace olink::platform {
using Native = void*;                                       // a HANDLE
inline Native const kNone = reinterpret_cast<Native>(-1);  // INVALID_HANDLE_VALUE
inline Native const kNoFolder = nullptr;                   // names are whole paths
inline constexpr int kNameItems = 0;
inline constexpr int kListNames = 1;
}  // namespace olink::platform
#else
#include <fcntl.h>
namespace olink::platform {
using Native = int;  // a file descriptor
inline constexpr Native kNone = -1;
inline constexpr Native kNoFolder = AT_FDCWD;
inline constexpr int kNameItems = O_PATH;
inline constexpr int kListNames = O_RDONLY;
}  // namespace olink::platform
#endif

namespace olink::platform {

// `Native` is what the system names an open file or folder by; `kNone` is no file.
// `kNoFolder` stands for the folder argument of the calls below when names are whole
// paths. A folder is held either only to name items in it (`kNameItems`) or also to
// list its names (`kListNames`).

// An open file or folder, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(Native fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  Native get() const { return fd_; }
  bool valid() const;
  // Hands the file over to the caller, who closes it.
  Native release() { return std::exchange(fd_, kNone); }
  // Closes it now, giving close()'s error for `path`.
  core::Status close(std::string_view path);

 private:
  Native fd_ = kNone;
};

// Writes all of `bytes` to `fd`, going on after short writes and interruptions; the
// error names `path` ("write <path>: …").
core::Status write_all(Native fd, std::string_view bytes, const std::string& path);
// Copies everything left to read in `from` into `to`; errors name the side that failed
// ("read <from_path>: …", "write <to_path>: …").
core::Status copy_contents(Native from, const std::string& from_path, Native to, const std::string& to_path);

// The real path, links (and on Windows junctions) followed; the system's error
// ("lstat <path>: …") when there is none, and EINVAL for a path holding a NUL.
core::Result<std::string> resolve(std::string_view path);

// The file at `path` opened for reading, without waiting on a pipe, when `path` is
// clean and absolute and reaches the file through no link: then `path` is its real
// path as well. None in every other case, the system's errors included, for the
// longer way to tell what is wrong; always none where the system cannot tell this in
// one step.
std::optional<Fd> open_by_real_path(const std::string& path);

// The names in a folder in byte order, without "." and ".."; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);

// One item of a folder that a walk holds open.
struct FolderItem {
  Native at;                // the open folder; kNoFolder deep in a walk (then use `path`)
  const std::string& name;  // its name in the folder
  const std::string& path;  // its full path
  // What to name it by relative to `at`.
  const char* here() const { return at == kNoFolder ? path.c_str() : name.c_str(); }
};

// Lists the folder open as `fd` (taken over and closed before this returns), at `depth`
// of a walk, and gives each item to `visit` in byte order until it returns false. From
// depth 32 on the folder is closed before the visits and its items are named by full
// path, so a walk keeps at most 32 folders open however deep it goes.
void visit_folder(Native fd, const std::string& path, int depth,
                  const std::function<bool(const FolderItem& item)>& visit);

// Opens the folder at a resolved path with `access` (kNameItems or kListNames), refusing
// any link or junction on the way, so a folder swapped for a link since the path was
// resolved is not entered. Where the system cannot refuse links along the way, only the
// last name is checked.
core::Result<Fd> open_folder(const std::string& path, int access = kNameItems);

// Renames `from` in the folder `from_dir` to `to` in `to_dir` (kNoFolder: names are
// paths) only when nothing is at `to`, failing with EEXIST otherwise. On file systems
// that cannot rename without replacing, rename_new_by_link() does it.
core::Status rename_new(Native from_dir, const std::string& from, Native to_dir, const std::string& to);
// rename_new() by a hard link and the removal of the old name, which cannot replace
// either. Where hard links are refused (folders, some file systems), a check then a
// rename is the best left.
core::Status rename_new_by_link(Native from_dir, const std::string& from, Native to_dir, const std::string& to);


// ---- Items named in held folders ----
// `folder` is a held folder (kNoFolder: `name` is a whole path). A link (on Windows also
// a junction) as the last name is never followed: it is looked at as itself, and
// refused with ELOOP where a file or folder is to be opened. Errors name `path`, the
// item's full path, or `name` when it is left out.

enum class Kind { kFile, kFolder, kLink, kOther };

struct Info {
  Kind kind = Kind::kOther;
  std::int64_t size = 0;
  core::Time modified{};
  // When it was made, where look_at() and info_of() can tell (Windows keeps it for every
  // item); the zero time elsewhere.
  core::Time created{};
  // Mode bits on Linux; on Windows 0444 for a read-only file, else 0666.
  unsigned permissions = 0;
  // The system marks it hidden (Windows: the hidden or system attribute); never on Linux,
  // where a dot name is what hides an item.
  bool hidden = false;
};

// What is at `name`, the last name not followed.
core::Result<Info> look_at(Native folder, const std::string& name, std::string_view path = {});
// What is at `path`, every link followed.
core::Result<Info> look(const std::string& path);
// What the open file or folder is.
core::Result<Info> info_of(Native fd, std::string_view path);

// The file at `name` open for reading, shared with other readers, writers and removers.
// A pipe without a writer never holds the open or a read.
core::Result<Fd> open_file_at(Native folder, const std::string& name, std::string_view path = {});
// The folder at `name`, with `access` (kNameItems or kListNames).
core::Result<Fd> open_folder_at(Native folder, const std::string& name, int access = kNameItems,
                                std::string_view path = {});
// Makes the folder `name` (0755 on Linux); EEXIST when anything is there.
core::Status make_folder_at(Native folder, const std::string& name, std::string_view path = {});
// A new file at `name` open for writing, with `permissions` (mode bits; on Windows only
// their lack of write bits counts, as the read-only attribute); EEXIST when anything is
// there.
core::Result<Fd> create_file_at(Native folder, const std::string& name, unsigned permissions,
                                std::string_view path = {});
// Removes the file (or link) at `name`.
core::Status remove_at(Native folder, const std::string& name, std::string_view path = {});
// Gives the open file `permissions` (see create_file_at); errors name `path`.
core::Status set_permissions(Native fd, unsigned permissions, std::string_view path);
// Reads up to `size` bytes at the file's position into `buffer`; 0 at its end.
core::Result<std::size_t> read_some(Native fd, char* buffer, std::size_t size, std::string_view path);

}  // namespace olink::platform
