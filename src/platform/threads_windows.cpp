#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/threads.h"

namespace olink::platform {

std::size_t processors_to_run_on() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
}

// Windows has no batch class, and a lower priority would let busy programs starve the
// thread altogether.
void run_as_batch_work() {}

}  // namespace olink::platform
