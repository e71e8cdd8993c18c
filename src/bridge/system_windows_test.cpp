// What the bridge's tests ask of Windows.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "core/system_windows.h"
#include "platform/files.h"

namespace olink::bridge {

std::pair<platform::Fd, platform::Fd> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("pipe failed");
  return {platform::Fd(read), platform::Fd(write)};
}

// Windows has no signal for it: the write fails.
void ignore_broken_pipes() {}

// The system's own words for a pipe whose reader is gone.
std::string broken_pipe_error() { return core::windows_error(ERROR_NO_DATA, "write", "the pipe to the browser").text; }

}  // namespace olink::bridge
