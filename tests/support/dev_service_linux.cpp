// The dev service as a process of the test's own.
#include "tests/support/harness.h"

namespace olink::e2e {

DevService::DevService(std::vector<std::string> args) {
  args.insert(args.begin(), OLINK_DEVSERVICE);
  auto started = platform::Child::start({.argv = args});
  if (!started) throw std::runtime_error(started.error().text);
  process_ = std::move(*started);
  auto line = process_->read_line(20s);
  const std::string prefix = "listening on ";
  if (!line || !line->starts_with(prefix)) throw std::runtime_error("the dev service did not start");
  base_ = line->substr(prefix.size());
}

}  // namespace olink::e2e
