#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/notify.h"

namespace olink::platform {
namespace {

// The socket address NOTIFY_SOCKET names, and its length; 0 when it names none.
socklen_t notify_address(sockaddr_un& address) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name) return 0;
  std::string_view path = name;
  if (path.size() < 2 || (path[0] != '/' && path[0] != '@') || path.size() >= sizeof(address.sun_path)) return 0;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // An abstract name starts with a zero byte and is exactly as long as written.
  if (path[0] == '@') address.sun_path[0] = '\0';
  socklen_t length = offsetof(sockaddr_un, sun_path) + path.size();
  return path[0] == '/' ? length + 1 : length;
}

}  // namespace

bool notify_service_manager(std::string_view state) {
  sockaddr_un address;
  socklen_t length = notify_address(address);
  if (length == 0) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

bool service_manager_listens() {
  sockaddr_un address;
  return notify_address(address) != 0;
}

}  // namespace olink::platform
