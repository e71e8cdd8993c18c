#pragma once

#include <cstddef>
#include <string>

namespace olink::platform {

// Bytes from the system's cryptographic random source.
std::string random_bytes(std::size_t count);

}  // namespace olink::platform
