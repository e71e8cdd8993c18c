#pragma once
// A D-Bus daemon of the test's own, never the person's session or system bus.

#include <sys/types.h>

#include <string>

namespace olink::testing {

class PrivateBus {
 public:
  PrivateBus();   // starts `dbus-daemon --session`; up() tells whether it did
  ~PrivateBus();  // ends the daemon
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool up() const { return pid_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

}  // namespace olink::testing
