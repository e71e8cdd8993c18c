#include "index/test_support.h"

#include <fstream>

namespace olink::index::test {

int changes_past_the_queue() {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  return queued + 1;
}

}  // namespace olink::index::test
