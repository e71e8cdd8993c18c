// Writing for the assistant: new and replaced files, moves, copies, folders and
// deletions. Nothing is deleted outright: it goes to a dated trash folder.

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "core/base64.h"
#include "core/files.h"
#include "core/local_time.h"
#include "core/quote.h"
#include "platform/files.h"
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

using detail::At;
using platform::Fd;

// Removes the temporary name when the operation ends, however it ends.
struct TempName {
  platform::Native dir = platform::kNoFolder;
  std::string name;
  ~TempName() {
    if (!name.empty()) (void)platform::remove_at(dir, name);
  }
};


// Creates the folder and its missing parents (0755, as the person's own folders are)
// and gives it held open. Each folder is entered without following links, so one
// swapped for a link on the way is refused, not followed.
core::Result<Fd> make_folders(const std::string& path) {
  auto held = platform::open_folder(path);
  if (held) return held;
  const int error = held.error().sys;
  const std::string up = platform::parent(path);
  if ((error != ENOENT && error != ENOTDIR) || up == path) return core::fail(core::system_error(error, "mkdir", path));
  auto above = make_folders(up);
  if (!above) return above;
  const std::string name = platform::base_name(path);
  if (auto created = platform::make_folder_at(above->get(), name, path); !created && created.error().sys != EEXIST) {
    return core::fail(created.error());
  }
  auto made = platform::open_folder_at(above->get(), name, platform::kNameItems, path);
  if (!made) return core::fail(core::system_error(made.error().sys, "mkdir", path));
  return made;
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

// Writes the bytes with `mode` to a new ".orvane-<digits>.tmp" in `folder`, held open
// as `dir`, made exclusively so no other file is ever reused; `temp` takes its name as
// soon as it exists.
core::Status write_temp(platform::Native dir, const std::string& folder, std::string_view bytes, unsigned mode,
                        TempName& temp) {
  std::string name, path;
  core::Result<Fd> made = core::fail("no name tried");
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = ".orvane-" + random_digits() + ".tmp";
    path = platform::join(folder, name);
    made = platform::create_file_at(dir, name, 0600, path);
    if (made || made.error().sys != EEXIST) break;
  }
  if (!made) return core::fail(made.error());
  temp.dir = dir;
  temp.name = name;
  Fd& file = *made;
  if (auto written = platform::write_all(file.get(), bytes, path); !written) return written;
  OLINK_CHECK(platform::set_permissions(file.get(), mode, path));
  return file.close(path);
}

// The regular file at `item` open for reading, and its permission bits; `refusal` when
// something else is there, also when it changed into something else meanwhile.
struct Source {
  Fd fd;
  unsigned permissions = 0;
};
core::Result<Source> open_regular(const At& item, std::string_view refusal) {
  // Looked at before opening: a folder or device is refused, not opened.
  OLINK_TRY(before, platform::look_at(item.dir, item.name, item.path));
  if (before.kind != platform::Kind::kFile) return core::fail(std::string(refusal));
  OLINK_TRY(fd, platform::open_file_at(item.dir, item.name, item.path));
  auto opened = platform::info_of(fd.get(), item.path);
  if (!opened || opened->kind != platform::Kind::kFile) return core::fail(std::string(refusal));
  return Source{std::move(fd), opened->permissions};
}

// Renames without ever replacing (EEXIST when the name is taken), or across drives
// copies a file and removes it, which only a file allows.
core::Status move_new(const At& from, const At& to) {
  auto renamed = platform::rename_new(from.dir, from.name, to.dir, to.name);
  if (renamed) return {};
  const int error = renamed.error().sys;
  if (error != EXDEV) return core::fail(core::system_error(error, "rename", from.path + " " + to.path));
  OLINK_TRY(source, open_regular(from, "folders cannot move between drives"));
  if (auto copied = detail::copy_into(source.fd.get(), from.path, to, source.permissions); !copied) return copied;
  return platform::remove_at(from.dir, from.name, from.path);
}

// Moves a file into today's trash folder under the first name nothing uses there
// ("a.txt", "a (2).txt", …); gives its new path. Taking the name and moving there is
// one step, so two deletions at once never end up under the same name.
core::Result<std::string> to_trash(const At& item) {
  auto trash = trash_dir();
  if (!trash) return trash;
  std::string day = platform::join(*trash, core::local_date(core::Clock::now()));
  OLINK_CHECK(core::make_private_dir(core::utf8_path(day)));
  OLINK_TRY(held, platform::open_folder(day));
  const std::string extension = platform::extension(item.name);
  const std::string stem = item.name.substr(0, item.name.size() - extension.size());
  std::string name = item.name;
  for (int number = 2;; ++number) {
    const At place{held.get(), name, platform::join(day, name)};
    auto moved = move_new(item, place);
    if (moved) return place.path;
    if (moved.error().sys != EEXIST) return core::fail(moved.error());
    if (number > kTrashNames) return core::fail(core::system_error(EEXIST, "trash", place.path));
    name = fmt::format("{} ({}){}", stem, number, extension);
  }
}

// "create" and "overwrite".
core::Result<Written> save(const Folders& folders, const WriteInput& input) {
  OLINK_TRY(bytes, chosen_bytes(input));
  OLINK_TRY(target, within_new(input.path, folders));
  const bool replace = input.action == "overwrite";
  const auto present = platform::look_at(platform::kNoFolder, target);
  if (!replace && present) return core::fail(std::string(kFileExists));
  if (replace && !present) return core::fail("there is no file to replace");
  if (replace && present->kind != platform::Kind::kFile) return core::fail("only files can be replaced");
  const std::string folder_path = platform::parent(target);
  OLINK_TRY(folder, make_folders(folder_path));
  const At item{folder.get(), platform::base_name(target), target};

  // From here the temporary name goes on every way out.
  TempName temp;
  // A replacement keeps the old file's permissions, a read-only file stays read-only.
  const unsigned mode = replace ? present->permissions : 0644;
  if (auto written = write_temp(folder.get(), folder_path, bytes, mode, temp); !written) {
    return core::fail(written.error());
  }
  const At temp_item{temp.dir, temp.name, platform::join(folder_path, temp.name)};
  Written result{.action = input.action, .path = target};
  if (!replace) {
    OLINK_CHECK(detail::place_new(temp_item, item));
  } else {
    OLINK_TRY(trashed, to_trash(item));
    result.trash = std::move(trashed);
    // Whatever is at the name now came from someone else after the old file went to
    // the trash: it is not replaced either.
    if (auto renamed = platform::rename_new(temp.dir, temp.name, item.dir, item.name); !renamed) {
      return core::fail(core::system_error(renamed.error().sys, "rename", temp_item.path + " " + item.path));
    }
  }
  temp.name.clear();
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

// The destination's folder, made when missing and held open, and the destination in it.
core::Result<detail::Held> hold_new(const std::string& destination) {
  OLINK_TRY(folder, make_folders(platform::parent(destination)));
  return detail::held_in(std::move(folder), destination);
}

// A name taken since the destination was checked is reported as taken.
core::Status taken_as_such(core::Status done) {
  if (!done && done.error().sys == EEXIST) return core::fail(std::string(kTaken));
  return done;
}

core::Result<Written> move_item(const Folders& folders, const WriteInput& input) {
  OLINK_TRY(source, within(must_expand(input.path, folders), folders));
  if (is_root(source, folders)) return core::fail("an allowed folder itself cannot be moved");
  OLINK_TRY(destination, destination_of(folders, input));
  if (platform::within_folder(source, destination)) return core::fail("a folder cannot move into itself");
  OLINK_TRY(from, detail::hold(source));
  OLINK_TRY(to, hold_new(destination));
  OLINK_CHECK(taken_as_such(move_new(from.item, to.item)));
  return Written{.action = "move", .path = std::move(source), .to = std::move(destination)};
}

core::Result<Written> copy_item(const Folders& folders, const WriteInput& input) {
  OLINK_TRY(source, within(must_expand(input.path, folders), folders));
  OLINK_TRY(from, detail::hold(source));
  OLINK_TRY(opened, open_regular(from.item, "only files can be copied"));
  OLINK_TRY(destination, destination_of(folders, input));
  OLINK_TRY(to, hold_new(destination));
  OLINK_CHECK(taken_as_such(detail::copy_into(opened.fd.get(), source, to.item, opened.permissions)));
  return Written{.action = "copy", .path = std::move(source), .to = std::move(destination)};
}

core::Result<Written> make_folder(const Folders& folders, const WriteInput& input) {
  OLINK_TRY(target, within_new(input.path, folders));
  if (detail::exists_here(target)) return core::fail(std::string(kTaken));
  OLINK_CHECK(make_folders(target));
  return Written{.action = "folder", .path = std::move(target)};
}

core::Result<Written> delete_item(const Folders& folders, const WriteInput& input) {
  // No fallback to the raw path here: the link test must see the expanded one.
  OLINK_TRY(expanded, expand(input.path, folders));
  const auto link = platform::look_at(platform::kNoFolder, expanded);
  if (link && link->kind == platform::Kind::kLink) return core::fail("links are not deleted");
  OLINK_TRY(real, within(expanded, folders));
  OLINK_TRY(held, detail::hold(real));
  OLINK_TRY(info, platform::look_at(held.item.dir, held.item.name, real));
  if (info.kind != platform::Kind::kFile) return core::fail("only files can be deleted");
  OLINK_TRY(trashed, to_trash(held.item));
  return Written{.action = "delete", .path = std::move(real), .trash = std::move(trashed)};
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
  std::tm local = core::local_tm(seconds);
  local.tm_mday -= days;
  local.tm_isdst = -1;
  return core::Clock::from_time_t(std::mktime(&local));
}

}  // namespace

namespace detail {

core::Status copy_into(platform::Native source, const std::string& source_path, const At& destination,
                       unsigned permissions) {
  OLINK_TRY(out, platform::create_file_at(destination.dir, destination.name, permissions, destination.path));
  const auto failed = [&](core::Error error) {
    (void)out.close(destination.path);
    (void)platform::remove_at(destination.dir, destination.name);
    return core::fail(std::move(error));
  };
  if (auto copied = platform::copy_contents(source, source_path, out.get(), destination.path); !copied) {
    return failed(copied.error());
  }
  return out.close(destination.path);
}

core::Status place_new(const At& temp, const At& target) {
  auto placed = platform::rename_new(temp.dir, temp.name, target.dir, target.name);
  if (placed) return {};
  if (placed.error().sys == EEXIST) return core::fail(std::string(kFileExists));
  return core::fail(core::system_error(placed.error().sys, "rename", temp.path + " " + target.path));
}

}  // namespace detail

core::Result<Written> write(const Folders& folders, const WriteInput& input) {
  for (const auto& action : kActions) {
    if (action.name == input.action) return action.act(folders, input);
  }
  return core::fail("unknown action " + core::quote(input.action));
}

core::Result<std::string> trash_dir() {
  OLINK_TRY(data, platform::data_dir());
  return (data / "trash").string();
}

void prune_trash(core::Time now) {
  auto trash = trash_dir();
  if (!trash) return;
  const core::Time limit = days_before(now, kTrashDays);
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (fs::directory_iterator item(core::utf8_path(*trash), ignored), end; item != end; item.increment(ignored)) {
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
