#include "testing/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace olink::testing {

using Clock = std::chrono::steady_clock;

NotifySocket::NotifySocket(bool abstract) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("no datagram socket");
  name_ = abstract ? "@olink-test-" + std::to_string(std::random_device{}()) : (dir_ / "notify").string();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name_.data(), name_.size());
  if (abstract) address.sun_path[0] = '\0';
  socklen_t length = offsetof(sockaddr_un, sun_path) + name_.size();
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("cannot bind the notify socket " + name_);
  }
}

NotifySocket::~NotifySocket() { ::close(fd_); }

std::optional<std::string> NotifySocket::receive(std::chrono::milliseconds timeout) {
  pollfd ready{.fd = fd_, .events = POLLIN};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<std::string> NotifySocket::line_starting(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    auto datagram = receive(left);
    if (!datagram) return std::nullopt;
    std::istringstream lines(*datagram);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) return line;
    }
  }
  return std::nullopt;
}

}  // namespace olink::testing
