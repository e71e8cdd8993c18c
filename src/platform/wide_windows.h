#pragma once
// UTF-8 ↔ UTF-16 for the wide Windows APIs: the program's texts are UTF-8 throughout. The
// conversion lives in core, whose Windows files need it too.

#include "core/system_windows.h"

namespace olink::platform {

using core::from_wide;
using core::to_wide;

}  // namespace olink::platform
