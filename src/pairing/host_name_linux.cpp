#include <unistd.h>

#include "pairing/host_name.h"

namespace olink::pairing {

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace olink::pairing
