// Reading a file for the assistant to look at (read) or to send onward whole (get).

#include <algorithm>

#include "core/base64.h"
#include "core/utf8.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::int64_t kTextLimit = 2'097'152;    // 2 MiB
constexpr std::int64_t kWholeLimit = 20'971'520;  // 20 MiB

struct FileType {
  std::string_view extension;
  std::string_view mime;
};

constexpr FileType kFileTypes[] = {
    {".pdf", "application/pdf"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".csv", "text/csv"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".heic", "image/heic"},
};

// The media type for the path's extension; empty when the table lacks it.
std::string_view mime_of(std::string_view path) {
  std::string extension = detail::lower(platform::extension(path));
  for (const auto& type : kFileTypes) {
    if (type.extension == extension) return type.mime;
  }
  return {};
}

bool is_text(std::string_view mime) { return mime.starts_with("text/"); }

struct Found {
  std::string path;  // real
  std::int64_t size = 0;
  // The file, when opening it was how its path was found real; else opened when read,
  // in its folder held open, so that the file read is the one checked.
  std::optional<platform::Fd> file;
  detail::Held held;
};

// A path that names a plain file within an allowed folder, clean and through no link,
// is real, and so is the folder: opening the file is then all the checking needed. Most
// paths are so; the others take the longer way, which also tells what is wrong. Only a
// plain file is opened here: opening anything else may do something, and the longer
// way opens it only to read it.
std::optional<Found> found_by_real_path(const std::string& path, const Folders& folders) {
  if (!detail::named_within_real_folder(path, folders)) return std::nullopt;
  auto info = platform::look_at(platform::kNoFolder, path, path);
  if (!info || info->kind != platform::Kind::kFile) return std::nullopt;
  auto file = platform::open_by_real_path(path);
  if (!file) return std::nullopt;
  return Found{.path = path, .size = info->size, .file = std::move(file)};
}

core::Result<Found> file_in(std::string_view path, const Folders& folders) {
  std::string expanded = must_expand(path, folders);
  if (auto found = found_by_real_path(expanded, folders)) return std::move(*found);
  OLINK_TRY(real, within(expanded, folders));
  OLINK_TRY(held, detail::hold(real));
  OLINK_TRY(info, platform::look_at(held.item.dir, held.item.name, real));
  if (info.kind == platform::Kind::kFolder) return core::fail("is a folder");
  return Found{.path = std::move(real), .size = info.size, .held = std::move(held)};
}

// The file open for reading.
core::Result<platform::Fd> open(Found& found) {
  if (found.file) return std::move(*found.file);
  // A link put in the file's place since it was checked is not followed.
  const detail::At& item = found.held.item;
  return platform::open_file_at(item.dir, item.name, found.path);
}

// The whole content, or none when the file is over `limit` bytes: by its size, or
// while reading (a file that grew, a device without end).
core::Result<std::optional<std::string>> load(Found& found, std::int64_t limit) {
  const std::optional<std::string> over;
  if (found.size > limit) return over;
  OLINK_TRY(fd, open(found));
  // Room for one byte more than the file held when it was checked: a read that stops
  // short at exactly that size has met the end, and no further read is needed to see it.
  const auto room_limit = static_cast<std::size_t>(limit) + 1;
  std::string out(static_cast<std::size_t>(found.size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= room_limit) return over;
      out.resize(std::min(2 * out.size(), room_limit));
    }
    OLINK_TRY(n, platform::read_some(fd.get(), out.data() + got, out.size() - got, found.path));
    if (n == 0) break;
    got += n;
    if (got < out.size() && got == static_cast<std::size_t>(found.size)) break;
  }
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

File with_note(const Found& found, std::string note) { return File{.path = found.path, .note = std::move(note)}; }

File as_itself(const Found& found, std::string_view mime, std::string_view bytes) {
  return File{.path = found.path,
              .name = platform::base_name(found.path),
              .mime = std::string(mime),
              .size = found.size,
              .data = core::base64_encode(bytes)};
}

}  // namespace

core::Result<File> read(std::string_view path, const Folders& folders) {
  OLINK_TRY(found, file_in(path, folders));
  std::string_view mime = mime_of(found.path);
  if (!mime.empty() && !is_text(mime)) {
    OLINK_TRY(bytes, load(found, kWholeLimit));
    if (!bytes) return with_note(found, "too large to read (over 20 MB)");
    return as_itself(found, mime, *bytes);
  }
  OLINK_TRY(text, load(found, kTextLimit));
  if (!text) return with_note(found, "too large to read");
  if (!core::valid_utf8(*text)) return with_note(found, "not a text file");
  return File{.path = found.path, .text = std::move(*text)};
}

core::Result<File> get(std::string_view path, const Folders& folders) {
  OLINK_TRY(found, file_in(path, folders));
  std::string_view mime = mime_of(found.path);
  if (mime.empty()) {
    return core::fail("only PDF, Word, Excel, PowerPoint, text, CSV, Markdown and image files can be sent");
  }
  OLINK_TRY(bytes, load(found, kWholeLimit));
  if (!bytes) return core::fail("the file is over 20 MB, too large to send");
  return as_itself(found, mime, *bytes);
}

nlohmann::ordered_json to_json(const File& file) {
  nlohmann::ordered_json out;
  out["path"] = file.path;
  if (!file.text.empty()) out["text"] = file.text;
  if (!file.note.empty()) out["note"] = file.note;
  if (!file.name.empty()) out["name"] = file.name;
  if (!file.mime.empty()) out["mime"] = file.mime;
  if (file.size != 0) out["size"] = file.size;
  if (!file.data.empty()) out["data"] = file.data;
  return out;
}

}  // namespace olink::tools
