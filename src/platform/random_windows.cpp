#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/random.h"

namespace olink::platform {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  auto* buffer = reinterpret_cast<PUCHAR>(out.data());
  if (BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    // Without a random source nothing secret can be made; this does not happen on a working system.
    throw std::runtime_error("no random source");
  }
  return out;
}

}  // namespace olink::platform
