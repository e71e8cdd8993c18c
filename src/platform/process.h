#pragma once
// Starting programs with arguments (never through a shell unless asked), waiting with
// a time limit, collecting their output.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace olink::platform {

struct ProcessSpec {
  std::vector<std::string> argv;  // program first, looked up in PATH
  std::string working_dir;        // empty: the current folder
  // Changes to the program's own environment: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  std::optional<std::string> input;  // standard input; none: empty input
  std::optional<std::chrono::milliseconds> timeout;  // the whole process group is killed then
  bool merge_output = false;  // standard error into the output, in arrival order
  std::size_t keep_last = 0;  // keep only the last bytes of each output; 0 keeps all
};

struct ProcessResult {
  bool exited = false;  // ended by itself with an exit code
  int exit_code = 0;
  int signal = 0;       // the signal that ended it, when not exited
  std::string output;
  std::string errors;   // empty when merged
  bool truncated = false;
  bool timed_out = false;
};

// Runs the program to its end. Fails only when it cannot be started.
core::Result<ProcessResult> run_process(const ProcessSpec& spec);

// Starts the program detached from this one, without waiting for it; a background
// thread reaps it so it leaves nothing behind.
core::Status start_detached(const std::vector<std::string>& argv);

// The running executable's path.
core::Result<std::string> executable_path();

}  // namespace olink::platform
