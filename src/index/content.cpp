// Plain text out of text files and Office documents, with hard bounds on the work.

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "index/index.h"
#include "index/regular_file.h"

namespace olink::index {

namespace {

constexpr std::size_t kMaxText = 262'144;             // 256 KiB of text per file
constexpr std::int64_t kMaxOfficeFile = 52'428'800;   // 50 MiB
constexpr std::size_t kMaxMember = 1'048'576;         // 1 MiB read per member
// Text members opened per Office file: far more than real documents have, and a crafted
// archive of countless tiny slides cannot keep a search busy member after member.
constexpr std::size_t kMaxParts = 1'000;
// Members an Office file may declare at all: libzip reads the whole list when it opens
// an archive, so a crafted one with countless members is refused before that.
constexpr std::uint64_t kMaxMembers = 20'000;

using Deadline = core::SteadyClock::time_point;

bool office_ext(std::string_view e) { return e == "docx" || e == "xlsx" || e == "pptx"; }

bool passed(Deadline deadline) { return core::SteadyClock::now() >= deadline; }

// Every "<...>" (at least one character inside) becomes one space; a "<" that no ">"
// closes stays as written.
void append_untagged(std::string& out, std::string_view xml) {
  std::size_t i = 0;
  while (i < xml.size()) {
    std::size_t open = xml.find('<', i);
    if (open == std::string_view::npos) break;
    std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) {  // "<>" is no tag
      out.append(xml.substr(i, close - i));
      i = close;
      continue;
    }
    out.append(xml.substr(i, open - i));
    out += ' ';
    i = close + 1;
  }
  out.append(xml.substr(i));
}

// The length of `text` without a character cut in two at its end.
std::size_t whole_characters(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    std::size_t width = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return width > back ? text.size() - back : text.size();
  }
  return text.size();
}

// The member count that the archive's end record declares; none when there is no end
// record. A ZIP64 archive declares 0xFFFF here, which counts as too many: Office files
// this small never need ZIP64.
std::optional<std::uint64_t> declared_members(RegularFile& file) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kMaxComment = 65'535;
  const std::int64_t tail = std::min<std::int64_t>(file.size(), kEndRecord + kMaxComment);
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  auto got = file.read_at(file.size() - tail, bytes);
  if (!got || *got != bytes.size() || bytes.size() < kEndRecord) return std::nullopt;
  for (std::size_t at = bytes.size() - kEndRecord + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(10) | byte(11) << 8;  // total entries in the central directory
  }
  return std::nullopt;
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The archive in an open file; none when it is no ZIP archive.
Archive open_archive(RegularFile& file) {
  return Archive(file.open_archive(), &zip_discard);
}

// Member names with their positions in the archive.
using Parts = std::vector<std::pair<std::string, zip_uint64_t>>;

// The members holding text, in name order: the first kMaxParts of them in the archive.
// None when the deadline passes first.
std::optional<Parts> text_parts(zip_t* archive, std::string_view extension, Deadline deadline) {
  Parts parts;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && parts.size() < kMaxParts; ++i) {
    if (passed(deadline)) return std::nullopt;
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name && office_part(extension, name)) parts.emplace_back(name, static_cast<zip_uint64_t>(i));
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Reads up to kMaxMember bytes of a member into `buffer`, sized once and reused. A read
// error ends the reading; what was read counts.
std::string_view read_member(zip_t* archive, zip_uint64_t index, std::string& buffer) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!member) return {};
  if (buffer.size() < kMaxMember) buffer.resize(kMaxMember);
  std::size_t got = 0;
  while (got < kMaxMember) {
    zip_int64_t n = zip_fread(member.get(), buffer.data() + got, kMaxMember - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(buffer).substr(0, got);
}

// The text parts of an Office file, markup replaced by spaces, into `out`; `buffer` holds
// one member at a time. False when the deadline cut the reading short.
bool office_text(RegularFile& file, std::string_view extension, Deadline deadline, std::string& out,
                 std::string& buffer) {
  out.clear();
  if (file.size() > kMaxOfficeFile) return true;
  if (auto members = declared_members(file); !members || *members > kMaxMembers) return true;
  Archive archive = open_archive(file);
  if (!archive) return true;
  auto parts = text_parts(archive.get(), extension, deadline);
  if (!parts) return false;
  for (const auto& [name, index] : *parts) {
    if (out.size() >= kMaxText) break;
    if (passed(deadline)) return false;
    append_untagged(out, read_member(archive.get(), index, buffer));
    out += ' ';
  }
  if (out.size() > kMaxText) out.resize(kMaxText);
  return true;
}

// The first 256 KiB of a text file when valid UTF-8, read into `buffer`; empty otherwise.
std::string_view plain_text(RegularFile& file, std::string& buffer) {
  // Sized once and reused: zeroing and faulting in fresh pages per file cost more than the search.
  if (buffer.size() < kMaxText) buffer.resize(kMaxText);
  // No further than the size at opening: a file growing meanwhile is no reason to read on.
  const bool cut = file.size() > static_cast<std::int64_t>(kMaxText);
  const std::size_t want = cut ? kMaxText : static_cast<std::size_t>(file.size());
  auto got = file.read(std::span(buffer.data(), want));
  if (!got) return {};
  std::string_view text(buffer.data(), *got);
  // The cut at the limit may split a character: the whole ones before it still count.
  if (cut) text = text.substr(0, whole_characters(text));
  if (!core::valid_utf8(text)) return {};
  return text;
}

}  // namespace

bool office_part(std::string_view extension, std::string_view member) {
  if (extension == "docx") return member == "word/document.xml";
  if (extension == "pptx") return member.starts_with("ppt/slides/slide") && member.ends_with(".xml");
  if (extension == "xlsx") return member == "xl/sharedStrings.xml" || member.starts_with("xl/worksheets/sheet");
  return false;
}

std::string_view TextReader::read(const std::string& path) {
  cut_short_ = false;
  auto file = RegularFile::open(path);
  if (!file) return {};
  std::string extension = ext(path);
  if (!office_ext(extension)) return plain_text(*file, text_);
  cut_short_ = !office_text(*file, extension, deadline_, office_, member_);
  return office_;
}

std::string contents(const std::string& path) {
  TextReader reader;
  return std::string(reader.read(path));
}

}  // namespace olink::index
