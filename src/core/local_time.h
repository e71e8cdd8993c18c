#pragma once
// The broken-down local time of a moment, from the system's own time zone rules.

#include <ctime>

namespace olink::core {

std::tm local_tm(std::time_t secs);

}  // namespace olink::core
