// The bridge's sockets the Linux way.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "bridge/internal.h"

namespace olink::bridge::detail {

using namespace std::chrono_literals;

void close_on_exec(Socket socket) { ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC); }

bool send_all(Socket socket, std::string_view bytes, std::chrono::milliseconds stall) {
  const auto deadline = std::chrono::steady_clock::now() + stall;
  while (!bytes.empty()) {
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{socket, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

void shut_down(Socket socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace olink::bridge::detail
