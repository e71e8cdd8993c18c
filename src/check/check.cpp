// The suspicious-file check: the name and content rules and their tables.

#include "check/check.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "check/detail.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace olink::check {

namespace {

using namespace std::string_view_literals;

constexpr std::array kWindowsPrograms = {"exe"sv, "msi"sv, "bat"sv, "cmd"sv, "ps1"sv, "vbs"sv,
                                         "js"sv,  "jse"sv, "scr"sv, "com"sv, "pif"sv, "lnk"sv};
constexpr std::array kOtherPrograms = {"pkg"sv,  "dmg"sv,         "sh"sv,       "command"sv,
                                       "scpt"sv, "applescript"sv, "terminal"sv, "jar"sv};
constexpr std::array kMacros = {"docm"sv, "xlsm"sv, "pptm"sv, "dotm"sv, "xltm"sv, "potm"sv};
constexpr std::array kOffice = {"docx"sv, "xlsx"sv, "pptx"sv};
constexpr std::array kHarmless = {"pdf"sv, "doc"sv,  "docx"sv, "xls"sv,  "xlsx"sv, "ppt"sv, "pptx"sv, "txt"sv,  "rtf"sv,
                                  "odt"sv, "csv"sv,  "jpg"sv,  "jpeg"sv, "png"sv,  "gif"sv, "heic"sv, "webp"sv, "bmp"sv,
                                  "tif"sv, "tiff"sv, "mp3"sv,  "mp4"sv,  "mov"sv,  "wav"sv, "zip"sv};
static_assert(kHarmless.size() == 25);
constexpr std::array kSignable = {"exe"sv, "msi"sv, "dll"sv, "scr"sv, "com"sv, "sys"sv, "ps1"sv};

// U+202A to U+202E and U+2066 to U+2069, UTF-8 encoded.
constexpr std::array kDirectionControls = {"\u202a"sv, "\u202b"sv, "\u202c"sv, "\u202d"sv, "\u202e"sv,
                                           "\u2066"sv, "\u2067"sv, "\u2068"sv, "\u2069"sv};

constexpr std::string_view kApp = "an app";
constexpr std::string_view kDirection = "a name with hidden right-to-left characters that disguise its real extension";
constexpr std::string_view kProgram = "a program or script";
constexpr std::string_view kMacroExtension = "an Office file with macros";
constexpr std::string_view kHiddenMacros = "an Office file with macros inside, under a name that hides them";
constexpr std::string_view kUnsigned = "no publisher signature";
constexpr std::string_view kDownloaded = "downloaded from the internet";

constexpr std::int64_t kMacroSizeLimit = 52'428'800;  // 50 MiB
constexpr int kSignatureChecks = 30;
constexpr std::size_t kFindingLimit = 100;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view extension) {
  return std::find(table.begin(), table.end(), extension) != table.end();
}

std::string double_extension(std::string_view inner, std::string_view extension) {
  return "a disguised name: it looks like a ." + std::string(inner) + " but is a ." + std::string(extension);
}

std::string program_content(std::string_view extension) {
  return "named like a ." + std::string(extension) + " but contains a program";
}

// The dot-separated parts of the lowered name.
std::vector<std::string> name_parts(std::string_view name) {
  std::string lowered = core::lower(name);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = lowered.find('.', start);
    parts.push_back(lowered.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool selected(std::string_view path, std::string_view only) {
  if (only.empty() || path == only) return true;
  if (!path.starts_with(only)) return false;
  return only.back() == platform::kSeparator || path[only.size()] == platform::kSeparator;
}

// Collects findings by path in discovery order.
class Findings {
 public:
  // Adds the reason to the path's finding, making one with the entry's size and time if needed.
  void add(std::string_view path, const index::Entry& entry, std::string reason) {
    auto [at, made] = by_path_.try_emplace(std::string(path), list_.size());
    if (made) list_.push_back(Finding{.path = std::string(path), .size = entry.size, .modified = core::utc_seconds(entry.modified)});
    list_[at->second].reasons.push_back(std::move(reason));
  }
  bool has(const std::string& path) const { return by_path_.contains(path); }
  std::vector<Finding>& list() { return list_; }

 private:
  std::vector<Finding> list_;
  std::unordered_map<std::string, std::size_t> by_path_;
};

// The content rule for a harmless-looking name; none when the content is as named.
std::optional<std::string> content_reason(const index::Entry& entry, std::string_view extension) {
  const std::string path(entry.path);
  if (detail::looks_like_program(path)) return program_content(extension);
  if (in(kOffice, extension) && detail::has_macros(path, entry.size)) return std::string(kHiddenMacros);
  return std::nullopt;
}

}  // namespace

namespace detail {

bool is_program(std::string_view system, std::string_view extension) {
  // Such files travel between systems, so away from Windows every list counts.
  if (system == "windows") return in(kWindowsPrograms, extension);
  return is_any_program(extension);
}

bool is_any_program(std::string_view extension) {
  return in(kWindowsPrograms, extension) || in(kOtherPrograms, extension);
}

bool disguised(std::string_view name) {
  auto parts = name_parts(name);
  return parts.size() >= 3 && is_any_program(parts.back()) && in(kHarmless, parts[parts.size() - 2]);
}

bool hides_extension(std::string_view name) {
  return std::any_of(kDirectionControls.begin(), kDirectionControls.end(),
                     [&](std::string_view control) { return name.find(control) != std::string_view::npos; });
}

std::string bundle(std::string_view path) {
  for (std::string folder = platform::parent(path);; folder = platform::parent(folder)) {
    std::string up = platform::parent(folder);
    if (up == folder) return {};  // the root, or the top of a relative path
    if (core::lower(platform::extension(platform::base_name(folder))) == ".app") return folder;
  }
}

bool looks_like_program(const std::string& path) {
  // Opened so that a pipe with no writer cannot hold the call.
  auto file = platform::open_file_at(platform::kNoFolder, path);
  if (!file) return false;
  unsigned char head[4];
  std::size_t got = 0;
  while (got < sizeof head) {
    auto n = platform::read_some(file->get(), reinterpret_cast<char*>(head) + got, sizeof head - got, path);
    if (!n || *n == 0) break;
    got += *n;
  }
  if (got < 2) return false;
  if ((head[0] == 'M' && head[1] == 'Z') || (head[0] == '#' && head[1] == '!')) return true;
  if (got < 4) return false;
  constexpr unsigned char kMagics[][4] = {
      {0x7f, 0x45, 0x4c, 0x46},  // ELF
      {0xca, 0xfe, 0xba, 0xbe},  // Java class, universal Mach-O
      {0xfe, 0xed, 0xfa, 0xcf},  // Mach-O 64-bit, big-endian
      {0xcf, 0xfa, 0xed, 0xfe},  // Mach-O 64-bit, little-endian
  };
  return std::any_of(std::begin(kMagics), std::end(kMagics),
                     [&](const unsigned char(&magic)[4]) { return std::equal(magic, magic + 4, head); });
}

bool signable(std::string_view extension) { return in(kSignable, extension); }

bool has_macros(const std::string& path, std::int64_t size) {
  if (size > kMacroSizeLimit) return false;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return false;
  bool found = false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && !found; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    found = name != nullptr && core::lower(name).ends_with("vbaproject.bin");
  }
  zip_discard(archive);
  return found;
}

}  // namespace detail

core::Error no_scanner_error() {
  return core::Error{core::ErrorCode::kNoScanner, "no antivirus scanner is installed on this computer"};
}

Report files(const std::shared_ptr<const index::Snapshot>& snapshot, std::string_view only,
             std::chrono::milliseconds budget) {
  if (!snapshot) return {};
  const index::Entries& entries = snapshot->entries;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const std::string system = platform::os_name();

  Report report;
  Findings findings;
  for (std::size_t at : index::newest_first(entries, [&](const index::Entry& e) { return selected(e.path, only); })) {
    const index::Entry& entry = entries[at];
    ++report.checked;
    const std::string name = platform::base_name(entry.path);
    const std::string extension = index::ext(name);

    if (std::string app = detail::bundle(entry.path); !app.empty()) {
      if (!findings.has(app)) findings.add(app, entry, std::string(kApp));
      continue;
    }
    if (detail::hides_extension(name)) {
      findings.add(entry.path, entry, std::string(kDirection));
    } else if (detail::disguised(name)) {
      auto parts = name_parts(name);
      findings.add(entry.path, entry, double_extension(parts[parts.size() - 2], extension));
    } else if (detail::is_program(system, extension)) {
      findings.add(entry.path, entry, std::string(kProgram));
    } else if (in(kMacros, extension)) {
      findings.add(entry.path, entry, std::string(kMacroExtension));
    } else if (in(kHarmless, extension) || in(kOffice, extension)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ++report.not_checked;
      } else if (auto reason = content_reason(entry, extension)) {
        findings.add(entry.path, entry, std::move(*reason));
      }
    }
  }

  int signature_checks = 0;
  for (Finding& finding : findings.list()) {
    if (report.findings.size() >= kFindingLimit) break;
    const std::string extension = index::ext(platform::base_name(finding.path));
    if ((detail::is_any_program(extension) || extension == "app") && signature_checks < kSignatureChecks) {
      ++signature_checks;
      auto verdict = detail::signature(finding.path);
      if (verdict.told && !verdict.is_signed) finding.reasons.emplace_back(kUnsigned);
    }
    if (auto mark = detail::download_mark(finding.path)) {
      finding.downloaded_from = std::move(*mark);
      finding.reasons.emplace_back(kDownloaded);
    }
    report.findings.push_back(std::move(finding));
  }
  return report;
}

nlohmann::ordered_json to_json(const Finding& finding) {
  nlohmann::ordered_json out;
  out["path"] = finding.path;
  out["reasons"] = finding.reasons;
  out["size"] = finding.size;
  out["modified"] = finding.modified;
  if (!finding.downloaded_from.empty()) out["downloadedFrom"] = finding.downloaded_from;
  return out;
}

nlohmann::ordered_json to_json(const Report& report) {
  nlohmann::ordered_json out;
  out["findings"] = nlohmann::ordered_json::array();
  for (const auto& finding : report.findings) out["findings"].push_back(to_json(finding));
  out["checked"] = report.checked;
  if (report.not_checked != 0) out["notChecked"] = report.not_checked;
  return out;
}

}  // namespace olink::check
