#include "platform/threads.h"

namespace olink::platform {

// Windows has no batch class, and a lower priority would let busy programs starve the
// thread altogether.
void run_as_batch_work() {}

}  // namespace olink::platform
