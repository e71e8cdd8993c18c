#include "app/manager_status.h"

#include <fmt/format.h>

#include "app/commands.h"
#include "platform/notify.h"

namespace olink::app {

void notify_status(const std::string& line) {
  std::string status = "STATUS=" + line;
  if (auto c = paired_config()) {
    status += fmt::format(" Level {} ({}); folders: {}", c->level, config::level_name(c->level), joined(c->folders));
  }
  (void)platform::notify_service_manager(status);
}

void notify_ready() { (void)platform::notify_service_manager("READY=1"); }

void notify_stopping() { (void)platform::notify_service_manager("STOPPING=1"); }

}  // namespace olink::app
