#include "index/test_support.h"

namespace olink::index::test {

bool under_wine() { return false; }

}  // namespace olink::index::test
