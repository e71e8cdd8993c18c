#include <sched.h>

#include "platform/threads.h"

namespace olink::platform {

void run_as_batch_work() {
  const sched_param none{};
  // Refused (a sandbox may), the thread keeps the usual class and is only slower.
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
}

}  // namespace olink::platform
