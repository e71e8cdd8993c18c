#pragma once
// What the ways of starting a program share on Windows.

#include <windows.h>

#include <string>
#include <vector>

#include "core/system_windows.h"
#include "platform/process.h"

namespace olink::platform::detail {

using core::Handle;

// An anonymous pipe; neither end is inherited until spawn() hands one to a program.
struct Pipe {
  Handle read;
  Handle write;
  core::Status open();
};

// The null device for reading and writing.
core::Result<Handle> null_device();

// One argument as the C runtime's rules split it back out of a command line: quoted
// when empty or holding a space, a tab or a quote (`always`: in any case), a quote
// preceded by a back slash, back slashes doubled only before a quote or the end.
std::string quote_argument(std::string_view argument, bool always = false);
// The command line that splits back into `argv`.
std::string command_line(const std::vector<std::string>& argv);

struct Started {
  Handle process;
  Handle thread;
  DWORD pid = 0;
};

// Starts the requested program (looked up in this process's PATH, ".exe" added to a
// name without extension) with the given standard handles, which are the only ones it
// inherits, and the given creation flags besides the request's own. With none (all
// three null) it inherits nothing: its standard handles are then its new console's,
// or none when it has no console (DETACHED_PROCESS).
core::Result<Started> spawn(const ProcessSpec& spec, HANDLE in, HANDLE out, HANDLE err, DWORD flags);

}  // namespace olink::platform::detail
