// Under Wine the dev service is the Linux one, started beside the test program by
// tests/windows/with_dev_service.py, which names its address in the environment.
#include <cstdlib>

#include "tests/support/harness.h"

namespace olink::e2e {

DevService::DevService(std::vector<std::string> args) {
  if (!args.empty()) throw std::runtime_error("the dev service started for this test takes no arguments");
  const char* base = std::getenv("OLINK_DEVSERVICE_BASE");
  if (!base || !*base) throw std::runtime_error("OLINK_DEVSERVICE_BASE is not set: run through with_dev_service.py");
  base_ = base;
}

}  // namespace olink::e2e
