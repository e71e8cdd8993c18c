#pragma once
// What the ways of starting a program share.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace olink::platform::detail {

// The program's own environment with the changes the request asks for.
std::vector<std::string> environment_with(const ProcessSpec& spec);
// argv-style pointers to the texts, ending with a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& texts);
// The flags with what a program started from a batch thread (see threads.h) needs to
// run in the usual class: it would inherit the batch one.
short with_usual_scheduling(posix_spawnattr_t& attributes, short flags);
// The flags with every signal unblocked and at its default for the program: it would
// inherit the signals this one ignores (SIGPIPE) and blocks.
short with_default_signals(posix_spawnattr_t& attributes, short flags);
// Starts the requested program with the given standard descriptors, default signal
// handling and, when asked, a process group of its own.
core::Result<pid_t> spawn(const ProcessSpec& spec, int in, int out, int err, bool own_group);

}  // namespace olink::platform::detail
