// What the bridge's tests ask of Linux.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"

namespace olink::bridge {

std::pair<platform::Fd, platform::Fd> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {platform::Fd(ends[0]), platform::Fd(ends[1])};
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::string broken_pipe_error() { return "Broken pipe"; }

}  // namespace olink::bridge
