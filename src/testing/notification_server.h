#pragma once
// A desktop notification server for tests: python3-dbusmock's template on a bus of the
// test's own, recording every call it gets.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace olink::platform {
class Child;
}

namespace olink::testing {

class NotificationServer {
 public:
  // One call the server received: its method and its arguments as GVariant text.
  struct Call {
    std::string method;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out);
  };

  // Why no server can run here (dbusmock is not installed); none when it can.
  static std::optional<std::string> missing();

  // Starts the server on the bus at `bus_address` and waits until it answers; up() says
  // whether it did.
  explicit NotificationServer(const std::string& bus_address);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool up() const { return up_; }
  // What the process printed, to explain a server that did not come up.
  std::string output() const;
  // The notifications shown and closed so far, in order (not the server queries).
  std::vector<Call> calls() const;

 private:
  std::string address_;
  std::unique_ptr<platform::Child> process_;
  bool up_ = false;
};

}  // namespace olink::testing
