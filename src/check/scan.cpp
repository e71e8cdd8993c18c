// Running the system's antivirus scanner on one path and reading its verdict.

#include <algorithm>

#include "check/check.h"
#include "check/detail.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/process.h"

namespace olink::check {

namespace {

constexpr std::size_t kOutputLimit = 4096;
// Read more than is kept so trimming the end still leaves the full last 4,096 bytes.
constexpr std::size_t kOutputRead = 65'536;

struct Ran {
  int exit_code = 0;
  bool timed_out = false;
  std::string output;
};

core::Result<Ran> run(const std::vector<std::string>& argv, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  OLINK_TRY(process, platform::run_process({
                         .argv = argv,
                         .timeout = std::max(left, std::chrono::milliseconds(1)),
                         .merge_output = true,
                         .keep_last = kOutputRead,
                         .hidden = true,
                     }));
  std::string_view output = core::trim(process.output);
  if (output.size() > kOutputLimit) output.remove_prefix(output.size() - kOutputLimit);
  return Ran{.exit_code = platform::exit_status(process), .timed_out = process.timed_out, .output = std::string(output)};
}

}  // namespace

core::Result<ScanResult> scan(std::string_view path, const tools::Folders& folders, std::chrono::milliseconds limit) {
  OLINK_TRY(real, tools::within(path, folders));
  auto scanner = detail::find_scanner(real);
  if (!scanner) return core::fail(no_scanner_error());

  const auto deadline = std::chrono::steady_clock::now() + limit;
  Ran ran;
  for (const auto& command : scanner->commands) {
    OLINK_TRY(attempt, run(command, deadline));
    ran = std::move(attempt);
    if (ran.timed_out || ran.exit_code != scanner->next_code) break;
  }

  ScanResult result{.path = real, .scanner = scanner->name, .output = std::move(ran.output)};
  // A scanner killed at the limit found nothing, whatever its exit code says.
  if (ran.exit_code == scanner->threat_code && !ran.timed_out) {
    result.threat = true;
  } else if (ran.exit_code != 0) {
    result.note = scanner->called + " could not finish the scan (exit code " + std::to_string(ran.exit_code) + ")";
  }
  if (auto mark = detail::download_mark(real)) result.downloaded_from = std::move(*mark);
  return result;
}

nlohmann::ordered_json to_json(const ScanResult& result) {
  nlohmann::ordered_json out;
  out["path"] = result.path;
  out["scanner"] = result.scanner;
  out["threat"] = result.threat;
  if (!result.output.empty()) out["output"] = core::sanitize_utf8(result.output);
  if (!result.note.empty()) out["note"] = result.note;
  if (!result.downloaded_from.empty()) out["downloadedFrom"] = result.downloaded_from;
  return out;
}

}  // namespace olink::check
