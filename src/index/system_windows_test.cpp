#include "index/test_support.h"

namespace olink::index::test {

// Twice what the watch's 64 KiB buffer holds of change records for short names.
int changes_past_the_queue() { return 4096; }

}  // namespace olink::index::test
