#include <sched.h>

#include <algorithm>

#include "platform/threads.h"

namespace olink::platform {

std::size_t processors_to_run_on() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

void run_as_batch_work() {
  const sched_param none{};
  // Refused (a sandbox may), the thread keeps the usual class and is only slower.
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
}

}  // namespace olink::platform
