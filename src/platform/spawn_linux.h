#pragma once
// What the ways of starting a program share.

#include <string>
#include <vector>

#include "platform/process.h"

namespace olink::platform::detail {

// The program's own environment with the spec's changes.
std::vector<std::string> environment_with(const ProcessSpec& spec);
// argv-style pointers to the texts, ending with a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& texts);

}  // namespace olink::platform::detail
