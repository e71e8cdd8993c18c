#pragma once
// Starting programs with arguments (never through a shell unless asked), waiting with
// a time limit, collecting their output.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace olink::platform {

struct ProcessSpec {
  std::vector<std::string> argv;  // program first, looked up in PATH
  std::string working_dir;        // empty: the current folder
  // Changes to the program's own environment: a value sets, none removes; a name
  // changed twice takes its last change.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  std::optional<std::string> input;  // standard input; none: empty input
  // The whole process group (on Windows its job: all it started) is killed then.
  std::optional<std::chrono::milliseconds> timeout;
  bool merge_output = false;  // standard error into the output, in arrival order
  std::size_t keep_last = 0;  // keep only the last bytes of each output; 0 keeps all
  // Windows only, ignored elsewhere. The exact command line, for programs that split
  // their own (cmd.exe); empty: built from argv by the standard quoting. argv[0]
  // still names the program.
  std::string command_line;
  bool hidden = false;  // Windows only: no console window (CREATE_NO_WINDOW)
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

// One number for how it ended: `when_killed` for a program killed at its time limit
// (1, as a terminated Windows process reports), its exit code when it ended by
// itself, 128 + the signal's number when a signal ended it (the shells' convention).
int exit_status(const ProcessResult& result, int when_killed = 1);

// A program running beside this one, its output read line by line.
class Child {
 public:
  // Starts the program with standard output and standard error merged, and standard
  // input open for writing.
  static core::Result<std::unique_ptr<Child>> start(const ProcessSpec& spec);
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output, without its newline; none at the end of output or
  // when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything printed so far, complete lines and the unfinished one.
  std::string output() const { return seen_ + pending_; }
  void write(std::string_view text);
  void close_input();
  // Windows: SIGINT and SIGBREAK send Ctrl+Break to its process group (Ctrl+C cannot
  // be aimed at one program); any other number ends it, exit code 128 + number.
  void signal(int number);
  // The exit status; none when it still runs after `timeout`. Killed by a signal: 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }

 private:
  Child() = default;
  // Reads what the ended program left in its output.
  void drain();
  // The first complete line of what was read, moved to what was given out; none yet.
  std::optional<std::string> take_line();
  int pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs
  void* out_ = nullptr;
  void* in_ = nullptr;
#else
  int out_ = -1;
  int in_ = -1;
#endif
  std::string pending_;  // read but not yet given out
  std::string seen_;     // given out
  std::optional<int> status_;
};

// Starts the program detached from this one, without waiting for it; a background
// thread reaps it so it leaves nothing behind.
core::Status start_detached(const std::vector<std::string>& argv);
// The same with a working folder, environment changes and, on Windows, a command line
// of its own or no window. It holds none of this process's descriptors or handles: on
// Linux its standard input and output are the null device; on Windows it has no
// standard handles (without a window, those of its own hidden console).
core::Status start_detached(const ProcessSpec& spec);

// The running executable's path.
core::Result<std::string> executable_path();

}  // namespace olink::platform
