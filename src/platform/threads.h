#pragma once
// How the system schedules the calling thread.

#include <cstddef>

namespace olink::platform {

// How many processors the calling thread may run on (at least one): fewer than the
// machine has when the program was bound to some of them.
std::size_t processors_to_run_on();

// Marks the calling thread as batch work: woken, it waits for the running thread's
// time slice to end instead of taking its processor at once. Programs started from it
// are scheduled as usual. Nothing where the system has no such class (Windows).
void run_as_batch_work();

}  // namespace olink::platform
