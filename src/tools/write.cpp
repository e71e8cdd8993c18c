// Writing for the assistant: new and replaced files, moves, copies, folders and
// deletions. Nothing is deleted outright: it goes to a dated trash folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "core/base64.h"
#include "core/files.h"
#include "core/quote.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::size_t kContentLimit = 1'048'576;  // 1 MiB
constexpr std::size_t kDataLimit = 10'485'760;    // 10 MiB
// The most a base64 text can hold when it decodes to at most kDataLimit bytes.
constexpr std::size_t kDataEncodedLimit = kDataLimit + 3;
// Past this many taken names the day folder is taken to be unusable.
constexpr int kTrashNames = 10'000;
constexpr int kTempAttempts = 100;
constexpr int kTrashDays = 30;

constexpr std::string_view kFileExists = "a file with that name already exists";
constexpr std::string_view kTaken = "something with that name is already there";

// Closes the descriptor on every way out; close() reports an explicit close's error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  core::Status close(const std::string& path) {
    if (::close(std::exchange(fd_, -1)) != 0) return core::fail(core::system_error(errno, "close", path));
    return {};
  }

 private:
  int fd_;
};

// Removes the temporary name when the operation ends, however it ends.
struct TempName {
  std::string path;
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

core::Status write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::system_error(errno, "write", path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates the folder and its missing parents (0755, as the person's own folders are).
core::Status make_folders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return core::fail(core::system_error(ENOTDIR, "mkdir", path));
  }
  std::string up = platform::parent(path);
  if (up != path) {
    if (auto made = make_folders(up); !made) return made;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return core::fail(core::system_error(errno, "mkdir", path));
  return {};
}

// The bytes to write: the decoded data or the content, within their limits.
core::Result<std::string> chosen_bytes(const WriteInput& input) {
  if (input.data.empty()) {
    if (input.content.size() > kContentLimit) return core::fail("content is larger than 1 MB");
    return input.content;
  }
  if (!input.content.empty()) return core::fail("give either content or data, not both");
  // Refuse what cannot fit before spending memory on decoding it.
  if (input.data.size() / 4 * 3 > kDataEncodedLimit) return core::fail("the file is larger than 10 MB");
  auto decoded = core::base64_decode(input.data);
  if (!decoded) return core::fail("data is not valid base64");
  if (decoded->size() > kDataLimit) return core::fail("the file is larger than 10 MB");
  return std::move(*decoded);
}

std::string random_digits() {
  std::string bytes = platform::random_bytes(sizeof(std::uint32_t));
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return std::to_string(value);
}

// Writes the bytes with `mode` to a new ".orvane-<digits>.tmp" in `folder`, made
// exclusively so no other file is ever reused; `temp` takes its name as soon as it exists.
core::Status write_temp(const std::string& folder, std::string_view bytes, mode_t mode, TempName& temp) {
  int fd = -1;
  std::string path;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    path = platform::join(folder, ".orvane-" + random_digits() + ".tmp");
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return core::fail(core::system_error(errno, "open", path));
  temp.path = path;
  Fd file(fd);
  if (auto written = write_all(fd, bytes, path); !written) return written;
  if (::fchmod(fd, mode) != 0) return core::fail(core::system_error(errno, "chmod", path));
  return file.close(path);
}

// rename(), or across drives a copy and a delete, which only a file allows.
core::Status rename_or_copy(const std::string& source, const std::string& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV) return core::fail(core::system_error(errno, "rename", source + " " + destination));
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return core::fail("folders cannot move between drives");
  if (auto copied = detail::copy_file(source, destination, st.st_mode & 0777); !copied) return copied;
  if (::unlink(source.c_str()) != 0) return core::fail(core::system_error(errno, "remove", source));
  return {};
}

// The first name in the day folder that nothing uses: "a.txt", "a (2).txt", …
core::Result<std::string> free_trash_name(const std::string& day, const std::string& name) {
  const std::string extension = platform::extension(name);
  const std::string stem = name.substr(0, name.size() - extension.size());
  std::string candidate = platform::join(day, name);
  for (int number = 2;; ++number) {
    struct stat st;
    // Only "not found" proves the name free; any other answer could hide a file.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    if (number > kTrashNames) return core::fail(core::system_error(EEXIST, "trash", candidate));
    candidate = platform::join(day, fmt::format("{} ({}){}", stem, number, extension));
  }
}

// Moves a resolved file into today's trash folder; gives its new path.
core::Result<std::string> to_trash(const std::string& path) {
  auto trash = trash_dir();
  if (!trash) return trash;
  std::string day = platform::join(*trash, core::local_date(core::Clock::now()));
  if (auto made = core::make_private_dir(day); !made) return core::fail(made.error());
  auto place = free_trash_name(day, platform::base_name(path));
  if (!place) return place;
  if (auto moved = rename_or_copy(path, *place); !moved) return core::fail(moved.error());
  return place;
}

// "create" and "overwrite".
core::Result<Written> save(const Folders& folders, const WriteInput& input) {
  auto bytes = chosen_bytes(input);
  if (!bytes) return core::fail(bytes.error());
  auto target = within_new(input.path, folders);
  if (!target) return core::fail(target.error());
  const bool replace = input.action == "overwrite";
  struct stat st;
  const bool present = ::lstat(target->c_str(), &st) == 0;
  if (!replace && present) return core::fail(std::string(kFileExists));
  if (replace && !present) return core::fail("there is no file to replace");
  if (replace && !S_ISREG(st.st_mode)) return core::fail("only files can be replaced");
  const std::string folder = platform::parent(*target);
  if (auto made = make_folders(folder); !made) return core::fail(made.error());

  // From here the temporary name goes on every way out: after a hard link the target
  // keeps the content, after a rename the name is already gone.
  TempName temp;
  // A replacement keeps the old file's permissions, a read-only file stays read-only.
  const mode_t mode = replace ? (st.st_mode & 0777) : 0644;
  if (auto written = write_temp(folder, *bytes, mode, temp); !written) return core::fail(written.error());
  Written result{.action = input.action, .path = *target};
  if (!replace) {
    if (auto placed = detail::place_new(temp.path, *target); !placed) return core::fail(placed.error());
    return result;
  }
  auto trashed = to_trash(*target);
  if (!trashed) return core::fail(trashed.error());
  result.trash = std::move(*trashed);
  if (::rename(temp.path.c_str(), target->c_str()) != 0) {
    return core::fail(core::system_error(errno, "rename", temp.path + " " + *target));
  }
  temp.path.clear();
  return result;
}

// The free destination of a move or copy, resolved.
core::Result<std::string> destination_of(const Folders& folders, const WriteInput& input) {
  if (detail::trim(input.to).empty()) return core::fail("no destination");
  auto destination = within_new(input.to, folders);
  if (!destination) return destination;
  if (detail::exists_here(*destination)) return core::fail(std::string(kTaken));
  return destination;
}

core::Result<Written> move_item(const Folders& folders, const WriteInput& input) {
  auto source = within(must_expand(input.path, folders), folders);
  if (!source) return core::fail(source.error());
  if (is_root(*source, folders)) return core::fail("an allowed folder itself cannot be moved");
  auto destination = destination_of(folders, input);
  if (!destination) return core::fail(destination.error());
  if (platform::within_folder(*source, *destination)) return core::fail("a folder cannot move into itself");
  if (auto made = make_folders(platform::parent(*destination)); !made) return core::fail(made.error());
  if (auto moved = rename_or_copy(*source, *destination); !moved) return core::fail(moved.error());
  return Written{.action = "move", .path = std::move(*source), .to = std::move(*destination)};
}

core::Result<Written> copy_item(const Folders& folders, const WriteInput& input) {
  auto source = within(must_expand(input.path, folders), folders);
  if (!source) return core::fail(source.error());
  struct stat st;
  if (::stat(source->c_str(), &st) != 0) return core::fail(core::system_error(errno, "stat", *source));
  if (!S_ISREG(st.st_mode)) return core::fail("only files can be copied");
  auto destination = destination_of(folders, input);
  if (!destination) return core::fail(destination.error());
  if (auto made = make_folders(platform::parent(*destination)); !made) return core::fail(made.error());
  if (auto copied = detail::copy_file(*source, *destination, st.st_mode & 0777); !copied) {
    // Something appeared there since the check above.
    if (copied.error().sys == EEXIST) return core::fail(std::string(kTaken));
    return core::fail(copied.error());
  }
  return Written{.action = "copy", .path = std::move(*source), .to = std::move(*destination)};
}

core::Result<Written> make_folder(const Folders& folders, const WriteInput& input) {
  auto target = within_new(input.path, folders);
  if (!target) return core::fail(target.error());
  if (detail::exists_here(*target)) return core::fail(std::string(kTaken));
  if (auto made = make_folders(*target); !made) return core::fail(made.error());
  return Written{.action = "folder", .path = std::move(*target)};
}

core::Result<Written> delete_item(const Folders& folders, const WriteInput& input) {
  // No fallback to the raw path here: the link test must see the expanded one.
  auto expanded = expand(input.path, folders);
  if (!expanded) return core::fail(expanded.error());
  struct stat st;
  if (::lstat(expanded->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return core::fail("links are not deleted");
  auto real = within(*expanded, folders);
  if (!real) return core::fail(real.error());
  if (::stat(real->c_str(), &st) != 0) return core::fail(core::system_error(errno, "stat", *real));
  if (!S_ISREG(st.st_mode)) return core::fail("only files can be deleted");
  auto trashed = to_trash(*real);
  if (!trashed) return core::fail(trashed.error());
  return Written{.action = "delete", .path = std::move(*real), .trash = std::move(*trashed)};
}

using Action = core::Result<Written> (*)(const Folders&, const WriteInput&);

struct NamedAction {
  std::string_view name;
  Action act;
};

constexpr NamedAction kActions[] = {
    {"create", save},      {"overwrite", save},         {"move", move_item},
    {"copy", copy_item},   {"folder", make_folder},     {"delete", delete_item},
};

// The same local clock time `days` calendar days earlier.
core::Time days_before(core::Time now, int days) {
  std::time_t seconds = core::Clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  local.tm_mday -= days;
  local.tm_isdst = -1;
  return core::Clock::from_time_t(std::mktime(&local));
}

}  // namespace

namespace detail {

core::Status copy_file(const std::string& source, const std::string& destination, unsigned permissions) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return core::fail(core::system_error(errno, "open", source));
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (out.get() < 0) return core::fail(core::system_error(errno, "open", destination));
  const auto failed = [&](core::Error error) {
    (void)out.close(destination);
    ::unlink(destination.c_str());
    return core::fail(std::move(error));
  };
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(core::system_error(errno, "read", source));
    if (n == 0) break;
    if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)), destination);
        !written) {
      return failed(written.error());
    }
  }
  return out.close(destination);
}

core::Status place_new(const std::string& temp, const std::string& target) {
  // A hard link fails when the name is taken, where a rename would replace.
  if (::link(temp.c_str(), target.c_str()) == 0) return {};
  if (errno == EEXIST || exists_here(target)) return core::fail(std::string(kFileExists));
  // A file system without hard links: the check above is the best left.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return core::fail(core::system_error(errno, "rename", temp + " " + target));
  }
  return {};
}

}  // namespace detail

core::Result<Written> write(const Folders& folders, const WriteInput& input) {
  for (const auto& action : kActions) {
    if (action.name == input.action) return action.act(folders, input);
  }
  return core::fail("unknown action " + core::quote(input.action));
}

core::Result<std::string> trash_dir() {
  auto data = platform::data_dir();
  if (!data) return core::fail(data.error());
  return (*data / "trash").string();
}

void prune_trash(core::Time now) {
  auto trash = trash_dir();
  if (!trash) return;
  const core::Time limit = days_before(now, kTrashDays);
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (fs::directory_iterator item(*trash, ignored), end; item != end; item.increment(ignored)) {
    auto midnight = core::parse_date_local(item->path().filename().string());
    if (!midnight || *midnight >= limit) continue;
    if (item->symlink_status(ignored).type() != fs::file_type::directory) continue;
    fs::remove_all(item->path(), ignored);
  }
}

nlohmann::ordered_json to_json(const Written& written) {
  nlohmann::ordered_json out;
  out["action"] = written.action;
  out["path"] = written.path;
  if (!written.to.empty()) out["to"] = written.to;
  if (!written.trash.empty()) out["trash"] = written.trash;
  return out;
}

}  // namespace olink::tools
