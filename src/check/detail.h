#pragma once
// The smaller operations behind files() and scan(); not part of the interface.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace olink::check::detail {

// ---- Names and content (check.cpp) ----

// True when the program extensions of this system name ("linux", "windows") contain it.
bool is_program(std::string_view system, std::string_view extension);
// Programs of any system, whatever this one is.
bool is_any_program(std::string_view extension);
// A name like invoice.pdf.exe: a program's extension after a harmless-looking one.
bool disguised(std::string_view name);
// True when the name holds a character that reverses the text's direction.
bool hides_extension(std::string_view name);
// The nearest enclosing ".app" folder of the path; empty when there is none.
std::string bundle(std::string_view path);
// True when the file's first bytes are those of a program or script.
bool looks_like_program(const std::string& path);
// True when the file is a ZIP archive of at most 50 MiB (by `size`) with a VBA project member.
bool has_macros(const std::string& path, std::int64_t size);
// Whether files with the extension can carry a publisher signature.
bool signable(std::string_view extension);

// ---- Download mark (zone.cpp, and per system) ----

// The web address of a file's download mark (possibly empty); none without a mark.
std::optional<std::string> download_mark(const std::string& path);
// The mark a Zone.Identifier text describes: present from the internet zone (3) up.
std::optional<std::string> parse_zone_identifier(std::string_view text);

// ---- Signatures (per system) ----

struct Signature {
  bool is_signed = false;
  bool told = false;  // false when the system cannot tell
};
Signature signature(const std::string& path);

// ---- The scanner (per system) ----

struct Scanner {
  std::string name;    // as reported, e.g. "ClamAV"
  std::string called;  // as a note names it: "Defender" for "Microsoft Defender"
  // Tried in order; the next one only when one ends with `next_code`.
  std::vector<std::vector<std::string>> commands;
  int next_code = -1;
  int threat_code = 1;
};
// The installed scanner set up for one path; none when no scanner is installed.
std::optional<Scanner> find_scanner(const std::string& path);

}  // namespace olink::check::detail
