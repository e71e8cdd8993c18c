#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/sockets.h"

namespace olink::platform {

void hold_segments(std::uintptr_t socket, bool hold) {
  const int on = hold ? 1 : 0;
  // Refused, the data goes out as written: only more segments.
  (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace olink::platform
