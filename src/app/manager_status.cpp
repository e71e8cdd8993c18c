#include "app/manager_status.h"

#include <fmt/format.h>

#include "app/commands.h"
#include "platform/notify.h"

namespace olink::app {
namespace {

using namespace std::chrono_literals;

// " Level 2 (Apps); folders: …", or "" while config.json cannot be read.
std::string level_and_folders() {
  auto c = paired_config();
  if (!c) return "";
  return fmt::format(" Level {} ({}); folders: {}", c->level, config::level_name(c->level), joined(c->folders));
}

}  // namespace

ManagerStatus::ManagerStatus() : listens_(platform::service_manager_listens()) {
  if (!listens_) return;
  refresh();
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

ManagerStatus::~ManagerStatus() {
  if (!listens_) return;
  watcher_.request_stop();
  watcher_ = {};
  (void)platform::notify_service_manager("STOPPING=1");
}

void ManagerStatus::line(const std::string& line) {
  if (!listens_) return;
  {
    std::lock_guard hold(lock_);
    line_ = line;
  }
  refresh();
}

void ManagerStatus::ready() {
  if (listens_) (void)platform::notify_service_manager("READY=1");
}

void ManagerStatus::refresh() {
  const std::string where = level_and_folders();  // config.json, read without the lock
  std::lock_guard hold(lock_);
  std::string status = "STATUS=" + line_ + where;
  if (status == sent_) return;
  sent_ = status;
  (void)platform::notify_service_manager(status);
}

void ManagerStatus::watch(std::stop_token stop) {
  std::unique_lock hold(wait_lock_);
  while (!wake_.wait_for(hold, stop, 3s, [] { return false; })) {
    if (stop.stop_requested()) return;
    hold.unlock();
    refresh();
    hold.lock();
  }
}

}  // namespace olink::app
