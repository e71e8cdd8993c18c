// Download marks as Linux desktops leave them: an extended attribute with the address.

#include <sys/xattr.h>

#include "check/test_support.h"

namespace olink::check::test {

bool mark_downloaded(const std::filesystem::path& file, const std::string& address) {
  return ::setxattr(file.c_str(), "user.xdg.origin.url", address.data(), address.size(), 0) == 0;
}

}  // namespace olink::check::test
