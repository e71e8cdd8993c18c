#pragma once
// The suspicious-file check and the antivirus scan. The check reads only names, the
// first bytes of files, the member list of Office archives, the signature verdict and
// the download mark; it never runs anything. The scan hands one path to the system's
// antivirus scanner and reports its verdict.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "index/index.h"
#include "tools/tools.h"

namespace olink::check {

struct Finding {
  std::string path;                  // the file, or for an app bundle the bundle folder
  std::vector<std::string> reasons;  // in the order they were found
  std::int64_t size = 0;             // for a bundle: its newest file's
  std::string modified;              // UTC to the second
  std::string downloaded_from;       // the download mark's address, or empty
};

struct Report {
  std::vector<Finding> findings;  // at most 100
  std::int64_t checked = 0;       // entries looked at
  std::int64_t not_checked = 0;   // content checks skipped when the time budget ran out
};

struct ScanResult {
  std::string path;
  std::string scanner;  // "ClamAV"
  bool threat = false;
  std::string output;  // the scanner's own, trimmed, its last 4,096 bytes
  std::string note;
  std::string downloaded_from;
};

nlohmann::ordered_json to_json(const Finding& finding);
nlohmann::ordered_json to_json(const Report& report);
nlohmann::ordered_json to_json(const ScanResult& result);

inline constexpr std::chrono::milliseconds kContentBudget = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kScanLimit = std::chrono::seconds(50);

// ErrNoScanner: "no antivirus scanner is installed on this computer". Compare with Error::is().
core::Error no_scanner_error();

// Looks through the entries, newest first, that are `only` or lie below it (all of them
// when `only` is empty; `only` is already resolved), and reports the files that deserve
// a second look. Content is read only until `budget` has passed. Never fails.
Report files(const std::vector<index::Entry>& entries, std::string_view only,
             std::chrono::milliseconds budget = kContentBudget);

// Scans one file or folder inside the folders (the path already expanded) with the
// system's scanner, killing it after `limit`. ErrNoScanner without a scanner; the
// system's error when it cannot be started.
core::Result<ScanResult> scan(std::string_view path, const tools::Folders& folders,
                              std::chrono::milliseconds limit = kScanLimit);

}  // namespace olink::check
