// The bridge's sockets the Linux way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bridge/internal.h"

namespace olink::bridge {

Link::~Link() {
  if (valid()) ::close(socket_);
}

namespace detail {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for `events` on the socket; false when the time passed first.
bool wait_for(Socket socket, short events, std::chrono::milliseconds timeout) {
  pollfd p{socket, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(std::max(timeout, 0ms).count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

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

Link connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  Link link(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!link.valid()) return {};
  const sockaddr_in address = loopback(port);
  if (::connect(link.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !wait_for(link.get(), POLLOUT, timeout)) return {};
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(link.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  }
  // Blocking again: whoever takes it over decides how to wait.
  ::fcntl(link.get(), F_SETFL, ::fcntl(link.get(), F_GETFL) & ~O_NONBLOCK);
  return link;
}

Link listen_loopback(std::uint16_t& port) {
  Link link(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (!link.valid() || ::bind(link.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(link.get(), 4) != 0 || ::getsockname(link.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return link;
}

Link accept_one(Socket listener) { return Link(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

std::optional<std::size_t> receive(Socket socket, std::span<char> buffer, std::chrono::milliseconds timeout) {
  if (!wait_for(socket, POLLIN, timeout)) return std::nullopt;
  ssize_t n;
  do {
    n = ::recv(socket, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace detail
}  // namespace olink::bridge
