// The host's relay the Windows way: the browser's anonymous pipes cannot be waited on,
// so each direction blocks on a thread of its own, and the first to end cancels the
// other's read or write.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <optional>

#include "bridge/internal.h"
#include "core/system_windows.h"
#include "platform/io_thread_windows.h"

namespace olink::bridge::detail {
namespace {

constexpr char kFromBrowser[] = "the pipe from the browser";
constexpr char kToBrowser[] = "the pipe to the browser";

// Reads exactly `size` bytes; false at the end of the pipe or on an error.
bool read_exactly(platform::Native input, char* buffer, std::size_t size) {
  while (size > 0) {
    auto n = platform::read_some(input, buffer, size, kFromBrowser);
    if (!n || *n == 0) return false;
    buffer += *n;
    size -= *n;
  }
  return true;
}

bool send_blocking(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = send(socket, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

core::Status browser_to_program(platform::Native input, Socket socket) {
  std::string message;
  for (;;) {
    std::array<unsigned char, 4> header{};
    if (!read_exactly(input, reinterpret_cast<char*>(header.data()), header.size())) return {};
    const std::uint32_t length = frame_length(header);
    if (length > kMaxFromBrowser) return {};
    message.resize(std::size_t{length} + 1);
    if (!read_exactly(input, message.data(), length)) return {};
    message[length] = '\n';
    if (!send_blocking(socket, message)) return core::fail(core::windows_error(WSAGetLastError(), "send", "Orvane Link"));
  }
}

core::Status program_to_browser(Socket socket, platform::Native output) {
  std::string buffer;
  std::size_t searched = 0;  // long lines arrive in many pieces: look only at the new ones
  char piece[65536];
  for (;;) {
    const auto newline = buffer.find('\n', searched);
    if (newline != std::string::npos && newline <= kMaxToBrowser) {
      OLINK_CHECK(platform::write_all(output, frame(std::string_view(buffer).substr(0, newline)), kToBrowser));
      buffer.erase(0, newline + 1);
      searched = 0;
      continue;
    }
    // A line over the limit, whole or not.
    if (newline != std::string::npos || buffer.size() > kMaxToBrowser) {
      return core::fail("message too large for the browser");
    }
    searched = buffer.size();
    const int n = recv(socket, piece, sizeof piece, 0);
    if (n <= 0) return {};
    buffer.append(piece, static_cast<std::size_t>(n));
  }
}

}  // namespace

core::Status relay(Link connection, platform::Native input, platform::Native output) {
  std::mutex mu;
  std::optional<core::Status> result;
  const auto end = [&](core::Status status) {
    std::lock_guard<std::mutex> guard(mu);
    if (!result) result = std::move(status);
  };
  const Socket socket = connection.get();
  platform::IoThread to_program([&] { end(browser_to_program(input, socket)); });
  platform::IoThread to_browser([&] { end(program_to_browser(socket, output)); });
  if (!to_program.started() || !to_browser.started()) end(core::fail(core::windows_error(GetLastError(), "CreateThread")));
  const HANDLE both[] = {to_program.handle(), to_browser.handle()};
  if (to_program.started() && to_browser.started()) WaitForMultipleObjects(2, both, FALSE, INFINITE);
  // The socket's end ends a receive; the pipes' waits are cancelled.
  shut_down(socket);
  to_program.finish();
  to_browser.finish();
  return *result;
}

}  // namespace olink::bridge::detail
