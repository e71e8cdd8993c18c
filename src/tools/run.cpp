// Running one command for the assistant through the system's shell.

#include "core/utf8.h"
#include "platform/process.h"
#include "tools/detail.h"
#include "tools/tools.h"

namespace olink::tools {

namespace {

constexpr std::size_t kCommandLimit = 4000;
constexpr std::size_t kOutputLimit = 65'536;

}  // namespace

core::Result<RunResult> run(const RunInput& input, const Folders& folders, std::chrono::milliseconds limit) {
  std::string_view command = detail::trim(input.command);
  if (command.empty() || command.size() > kCommandLimit) {
    return core::fail("give one command of at most 4000 characters");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto ran = platform::run_process({
      .argv = detail::shell(command),
      .working_dir = folders.empty() ? std::string() : folders.front(),
      .timeout = limit,
      .merge_output = true,
      .keep_last = kOutputLimit,
  });
  const bool late = std::chrono::steady_clock::now() >= deadline;
  if (!ran) {
    if (late) return RunResult{.exit_code = -1, .timed_out = true};
    return core::fail(ran.error());
  }
  return RunResult{.exit_code = platform::exit_status(*ran),
                   .output = std::move(ran->output),
                   .truncated = ran->truncated,
                   .timed_out = ran->timed_out || late};
}

nlohmann::ordered_json to_json(const RunResult& result) {
  nlohmann::ordered_json out;
  out["exitCode"] = result.exit_code;
  out["output"] = core::sanitize_utf8(result.output);
  if (result.truncated) out["truncated"] = true;
  if (result.timed_out) out["timedOut"] = true;
  return out;
}

}  // namespace olink::tools
