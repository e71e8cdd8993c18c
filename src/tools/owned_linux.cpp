// Linux keeps nothing of its own among the home folder's plain names.

#include "tools/detail.h"

namespace olink::tools::detail {

bool system_owned(std::string_view) { return false; }

}  // namespace olink::tools::detail
