// The bridge's sockets the Windows way.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "bridge/internal.h"

namespace olink::bridge::detail {

using namespace std::chrono_literals;

// A socket of the system's own provider is a handle.
void close_on_exec(Socket socket) { SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0); }

// The socket's reads are overlapped ones on another thread, which a socket that does not
// block leaves as they are; only the writes here wait, and no longer than `stall`.
bool send_all(Socket socket, std::string_view bytes, std::chrono::milliseconds stall) {
  const auto deadline = std::chrono::steady_clock::now() + stall;
  u_long no_wait = 1;
  if (ioctlsocket(socket, FIONBIO, &no_wait) != 0) return false;
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int n = ::send(socket, bytes.data(), chunk, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    WSAPOLLFD p{.fd = socket, .events = POLLWRNORM, .revents = 0};
    WSAPoll(&p, 1, static_cast<INT>(left.count()));
  }
  return true;
}

void shut_down(Socket socket) { ::shutdown(socket, SD_BOTH); }

}  // namespace olink::bridge::detail
