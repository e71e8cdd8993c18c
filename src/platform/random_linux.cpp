#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "platform/random.h"

namespace olink::platform {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source nothing secret can be made; this does not happen on a working system.
      throw std::runtime_error("no random source");
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace olink::platform
