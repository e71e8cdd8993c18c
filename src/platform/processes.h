#pragma once
// Other copies of a program, found by the executable they run, and starting a program
// once this one has ended.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"

namespace olink::platform {

// The processes other than this one that run the executable at `path`, as the system
// records it, also those whose file was replaced or deleted since they started. Never
// by name.
std::vector<int> processes_running(const std::string& path);

// Ends every process that processes_running(path) finds: a termination request first,
// then a kill for those still running after `grace`. Returns once they have ended, or
// after another `grace`.
void end_processes_running(const std::string& path, std::chrono::milliseconds grace);

// Starts `argv` (the program an absolute path) once this process has ended: a child in
// a session of its own waits for that, with nothing of this process open but the null
// device as its standard descriptors. Nothing is left for this process to reap. Fails
// when the child cannot be made.
core::Status start_after_exit(const std::vector<std::string>& argv);

#ifdef _WIN32
// Runs `command` in the system's cmd.exe once this process has ended, the same way: for
// its own commands (rmdir), which the program started by start_after_exit cannot run
// without a console window of its own. The line is cmd.exe's to read: the caller
// quotes. Runs in the system folder, so it holds none of ours as its current one.
core::Status run_after_exit(const std::string& command);
#endif

}  // namespace olink::platform
