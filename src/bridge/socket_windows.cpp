// The bridge's sockets the Windows way.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "bridge/internal.h"

namespace olink::bridge {

Link::~Link() {
  if (valid()) closesocket(socket_);
}

namespace detail {
namespace {

using namespace std::chrono_literals;

// Winsock counts its users: this process is one from its first socket on.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Neither inherited nor overlapped: plain blocking calls, from any thread.
Link new_socket() {
  if (!winsock_ready()) return {};
  return Link(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for `events` on the socket; false when the time passed first.
bool wait_for(Socket socket, SHORT events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{.fd = socket, .events = events, .revents = 0};
  return WSAPoll(&p, 1, static_cast<INT>(std::max(timeout, 0ms).count())) > 0;
}

// Whether a connection being made got through in time. select(), which tells a refused
// one at once, where WSAPoll would wait out the time.
bool connected_within(Socket socket, std::chrono::milliseconds timeout) {
  fd_set made, failed;
  FD_ZERO(&made);
  FD_ZERO(&failed);
  FD_SET(socket, &made);
  FD_SET(socket, &failed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::max(timeout, 0ms)).count();
  timeval limit{.tv_sec = static_cast<long>(micros / 1'000'000), .tv_usec = static_cast<long>(micros % 1'000'000)};
  return select(0, nullptr, &made, &failed, &limit) > 0 && FD_ISSET(socket, &made);
}

bool set_no_wait(Socket socket, bool on) {
  u_long value = on ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &value) == 0;
}

}  // namespace

// A socket of the system's own provider is a handle.
void close_on_exec(Socket socket) { SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0); }

// Not blocking only while it writes here, so that the wait has a bound; overlapped
// reads on another thread meanwhile go on as they were.
bool send_all(Socket socket, std::string_view bytes, std::chrono::milliseconds stall) {
  const auto deadline = std::chrono::steady_clock::now() + stall;
  if (!set_no_wait(socket, true)) return false;
  bool sent = true;
  while (sent && !bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int n = ::send(socket, bytes.data(), chunk, 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    sent = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK && left > 0ms;
    if (sent) wait_for(socket, POLLWRNORM, left);
  }
  // Blocking again, as the socket's other calls expect.
  return set_no_wait(socket, false) && sent;
}

void shut_down(Socket socket) { ::shutdown(socket, SD_BOTH); }

Link connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  Link link = new_socket();
  if (!link.valid() || !set_no_wait(link.get(), true)) return {};
  const sockaddr_in address = loopback(port);
  if (::connect(link.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK || !connected_within(link.get(), timeout)) return {};
  }
  // Blocking again: whoever takes it over decides how to wait.
  if (!set_no_wait(link.get(), false)) return {};
  return link;
}

Link listen_loopback(std::uint16_t& port) {
  Link link = new_socket();
  sockaddr_in address = loopback(0);
  int size = sizeof address;
  if (!link.valid() || bind(link.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(link.get(), 4) != 0 || getsockname(link.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return link;
}

Link accept_one(Socket listener) {
  Link link(accept(listener, nullptr, nullptr));
  if (link.valid()) close_on_exec(link.get());
  return link;
}

std::optional<std::size_t> receive(Socket socket, std::span<char> buffer, std::chrono::milliseconds timeout) {
  if (!wait_for(socket, POLLRDNORM, timeout)) return std::nullopt;
  const int n = recv(socket, buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX)), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace detail
}  // namespace olink::bridge
