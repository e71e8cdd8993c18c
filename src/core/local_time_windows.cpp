#include "core/local_time.h"

namespace olink::core {

std::tm local_tm(std::time_t secs) {
  std::tm tm{};
  localtime_s(&tm, &secs);
  return tm;
}

}  // namespace olink::core
