#pragma once
// What `run` tells the service manager that started it (systemd, Type=notify); nothing
// at all outside one.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace olink::app {

// A status line: the link's latest line, then the level and the allowed folders as
// config.json has them, sent again when those change (polled every 3 seconds, as the
// service polls the level).
class ManagerStatus {
 public:
  ManagerStatus();   // STATUS=Connecting. …
  ~ManagerStatus();  // STOPPING=1
  ManagerStatus(const ManagerStatus&) = delete;
  ManagerStatus& operator=(const ManagerStatus&) = delete;

  // The link's new line, as STATUS= at once.
  void line(const std::string& line);
  // READY=1, at each connection; the manager heeds the first.
  void ready();

 private:
  // Sends the status unless it is the one sent last.
  void refresh();
  void watch(std::stop_token stop);

  const bool listens_;
  // Held while sending too, so that an older status never overtakes a newer one; the
  // send never blocks.
  std::mutex lock_;
  std::string line_ = "Connecting.";
  std::string sent_;
  std::mutex wait_lock_;
  std::condition_variable_any wake_;
  std::jthread watcher_;
};

}  // namespace olink::app
