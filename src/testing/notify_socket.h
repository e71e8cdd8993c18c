#pragma once
// A service manager's notify socket for one test: a datagram socket of its own that
// receives what the program under test tells it.

#include <chrono>
#include <optional>
#include <string>

#include "testing/testing.h"

namespace olink::testing {

class NotifySocket {
 public:
  // Bound at a path in a folder of its own, or, with `abstract`, at a random abstract name.
  explicit NotifySocket(bool abstract = false);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value for NOTIFY_SOCKET ("@name" for an abstract name).
  const std::string& name() const { return name_; }
  // The next datagram; none when `timeout` passes first.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  // Receives until a datagram holds a line starting with `prefix`, and gives that line;
  // none when `timeout` passes first. The datagrams on the way are dropped.
  std::optional<std::string> line_starting(const std::string& prefix, std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  std::string name_;
  int fd_ = -1;
};

}  // namespace olink::testing
