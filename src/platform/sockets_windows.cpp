#include "platform/sockets.h"

namespace olink::platform {

// Windows has no such setting: each write goes out as it comes.
void hold_segments(std::uintptr_t, bool) {}

}  // namespace olink::platform
