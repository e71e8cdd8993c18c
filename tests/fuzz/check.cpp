// The suspicious-file check on one indexed file: the input is its name (up to the first
// NUL; '/' makes folders) and then its bytes.

#include <filesystem>
#include <fstream>

#include "check/check.h"
#include "core/decode.h"
#include "core/wire.h"
#include "fuzz.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using olink::fuzz::require;

// Written only below the scratch folder: a name that climbs out is not tried.
bool stays_inside(const fs::path& name) {
  for (const auto& part : name) {
    if (part == ".." || part.is_absolute()) return false;
  }
  return !name.empty();
}

void check_file(const fs::path& tree, std::string_view name, std::string_view bytes) {
  const fs::path path = tree / fs::path(std::string(name));
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  // A name the file system refuses (too long, a file where a folder would go) is judged
  // by the name alone, as a file gone is.
  if (!fs::is_directory(path, ignored)) std::ofstream(path, std::ios::binary) << bytes;
  auto snapshot = std::make_shared<olink::index::Snapshot>();
  const std::string entry_path = path.string();
  snapshot->entries.push_back({.path = entry_path, .size = static_cast<std::int64_t>(bytes.size())});
  const auto report = olink::check::files(snapshot, "");
  require(report.checked == 1, "the one file is looked at");
  require(report.findings.size() <= 1, "one file makes at most one finding");
  for (const auto& finding : report.findings) require(!finding.reasons.empty(), "a finding says why");
  require(olink::core::parse_json(olink::core::to_wire(olink::check::to_json(report))).has_value(),
          "the report is JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = olink::fuzz::text_of(data, size);
  const std::size_t end = input.find('\0');
  const std::string_view name = input.substr(0, end);
  const std::string_view bytes = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  if (!stays_inside(fs::path(std::string(name)))) return 0;
  const fs::path tree = olink::fuzz::scratch() / "tree";
  check_file(tree, name, bytes);
  std::error_code ignored;
  fs::remove_all(tree, ignored);
  return 0;
}
