// Plain text out of text files and Office documents, with hard bounds on the work.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/utf8.h"
#include "index/index.h"

namespace olink::index {

namespace {

constexpr std::size_t kMaxText = 262'144;             // 256 KiB of text per file
constexpr std::int64_t kMaxOfficeFile = 52'428'800;   // 50 MiB
constexpr std::size_t kMaxMember = 1'048'576;         // 1 MiB read per member

bool office_ext(std::string_view e) { return e == "docx" || e == "xlsx" || e == "pptx"; }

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

std::string office_text(const std::string& path, std::string_view extension) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size > kMaxOfficeFile) return "";
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!archive) return "";
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::pair<std::string, zip_uint64_t>> members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) members.emplace_back(name, static_cast<zip_uint64_t>(i));
  }
  std::sort(members.begin(), members.end());
  std::string text;
  std::string buffer;
  for (const auto& [name, index] : members) {
    if (text.size() >= kMaxText) break;
    if (!office_part(extension, name)) continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive.get(), index, 0), &zip_fclose);
    if (!member) continue;
    buffer.assign(kMaxMember, '\0');
    std::size_t got = 0;
    while (got < kMaxMember) {
      zip_int64_t n = zip_fread(member.get(), buffer.data() + got, kMaxMember - got);
      if (n <= 0) break;  // a damaged member ends the reading; what was read counts
      got += static_cast<std::size_t>(n);
    }
    append_untagged(text, std::string_view(buffer).substr(0, got));
    text += ' ';
  }
  if (text.size() > kMaxText) text.resize(kMaxText);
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
  std::string extension = ext(path);
  if (office_ext(extension)) {
    office_ = office_text(path, extension);
    return office_;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Sized once and reused: zeroing and faulting in fresh pages per file cost more than the search.
  if (text_.size() < kMaxText) text_.resize(kMaxText);
  std::size_t got = 0;
  while (got < kMaxText) {
    ssize_t n = ::read(fd, text_.data() + got, kMaxText - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::string_view text(text_.data(), got);
  if (!core::valid_utf8(text)) return {};
  return text;
}

std::string contents(const std::string& path) {
  TextReader reader;
  return std::string(reader.read(path));
}

}  // namespace olink::index
