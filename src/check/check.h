#pragma once
// The suspicious-file check and the antivirus scan. The check reads only names, the
// first bytes of files, the member list of Office archives, the signature verdict and
// the download mark; it never runs anything. The scan hands one path to the system's
// antivirus scanner and reports its verdict.

#include <chrono>
#include <cstdint>
#include <memory>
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
  std::vector<Finding> findings;  // at most 100, in the order found: newest files first
  std::int64_t checked = 0;       // entries looked at
  std::int64_t not_checked = 0;   // content checks skipped when the time budget ran out
};

struct ScanResult {
  std::string path;     // the real path scanned
  std::string scanner;  // "ClamAV"
  bool threat = false;
  std::string output;   // the scanner's own, trimmed, its last 4,096 bytes
  std::string note;     // why the scan could not finish, when it could not
  std::string downloaded_from;  // the download mark's address, or empty
};

// {"path", "reasons", "size", "modified"}, then "downloadedFrom" when there is a mark.
nlohmann::ordered_json to_json(const Finding& finding);
// {"findings", "checked"}, then "notChecked" when some content went unchecked.
nlohmann::ordered_json to_json(const Report& report);
// {"path", "scanner", "threat"}, then "output" (invalid UTF-8 replaced), "note" and
// "downloadedFrom" when not empty.
nlohmann::ordered_json to_json(const ScanResult& result);

// How long files() reads file contents, and how long scan() lets the scanner run,
// unless told otherwise.
inline constexpr std::chrono::milliseconds kContentBudget = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kScanLimit = std::chrono::seconds(50);

// ErrNoScanner: "no antivirus scanner is installed on this computer". Compare with Error::is().
core::Error no_scanner_error();

// Looks through the snapshot's entries, newest first, that are `only` or lie below it
// (all of them when `only` is empty; `only` is already resolved), and reports the files
// that deserve a second look. Reads the files as they are now: one gone or unreadable
// is judged by its name alone. Content is read only until `budget` has passed. A null
// snapshot reads as an empty one. Never fails; runs on the calling thread.
Report files(const std::shared_ptr<const index::Snapshot>& snapshot, std::string_view only,
             std::chrono::milliseconds budget = kContentBudget);

// Scans one file or folder inside the folders (the path already expanded) with the
// system's scanner, on the calling thread, killing it after `limit`. Fails with
// tools::within()'s errors (ErrOutside outside the folders), ErrNoScanner without a
// scanner, or the system's error when the scanner cannot be started. A scan killed at
// the limit reports no threat; neither that nor an exit code other than clean or threat
// is an error: the note says the scan could not finish.
core::Result<ScanResult> scan(std::string_view path, const tools::Folders& folders,
                              std::chrono::milliseconds limit = kScanLimit);

}  // namespace olink::check
