#pragma once
// The computer's host name, as the pairing start request names the computer.

#include <string>

namespace olink::pairing {

// Empty when the system cannot tell.
std::string host_name();

}  // namespace olink::pairing
