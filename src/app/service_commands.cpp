// The commands that talk to the service: run, pair, unpair.
#include <fmt/format.h>

#include <cstdlib>
#include <istream>
#include <ostream>

#include "app/build_settings.h"
#include "app/commands.h"
#include "app/flags.h"
#include "app/help.h"
#include "app/manager_status.h"
#include "app/system_texts.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "keys/keys.h"
#include "pairing/pairing.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "service/service.h"

namespace olink::app {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Control sessions on the console, for developers only.
std::shared_ptr<session::Manager> dev_sessions(Io io) {
  if (std::string_view(kVersion) != "dev" || env("ORVANE_DEV_SESSIONS") != "1") return nullptr;
  return session::Manager::create({
      .on_start = [io](const session::Session& s, bool) {
        io.out << "Control session until " << core::local_clock(s.until) << std::endl;
      },
      .on_end = [io](const std::string& reason) { io.out << "Control session ended: " << reason << std::endl; },
  });
}

}  // namespace

std::string default_server() {
  std::string server = env("ORVANE_SERVER");
  return server.empty() ? kDefaultServer : server;
}

core::Status run_command(const Args&, Io io) {
  OLINK_TRY(paired, paired_config());
  const config::Config& c = paired;
  auto scope = core::with_cancel(core::Context::background());
  platform::InterruptWatch interrupts(scope.canceler());
  io.out << fmt::format("Orvane Link is running (level {}, folders: {}). Ctrl+C to stop.", c.level, joined(c.folders))
         << std::endl;
  // Browsers then find this very executable as the extension's host.
  if (auto self = platform::executable_path()) (void)bridge::register_host(*self);
  ManagerStatus manager;
  return service::run(scope.context(), {
                                           .version = kVersion,
                                           .log =
                                               [io, &manager](const std::string& line) {
                                                 io.out << line << std::endl;
                                                 manager.line(line);
                                               },
                                           .on_state =
                                               [&manager](bool ready) {
                                                 if (ready) manager.ready();
                                               },
                                           .session = dev_sessions(io),
                                       });
}

core::Status pair_command(const Args& args, Io io) {
  std::vector<TextFlag> flags = pair_flags();
  parse_flags("pair", args, flags, io.err);
  io.out << "Enter the 6-digit code shown in Orvane (Devices \u203a Connect this computer): " << std::flush;
  std::string line;
  std::getline(io.in, line);
  auto paired = pairing::pair(core::Context::background(), flags[0].value, line, [io](const std::string& phrase) {
    io.out << "\nYour phone should show exactly these four words:\n\n    " << phrase
           << "\n\nIf they match, tap \"They match\" in Orvane. If not, tap \"They don't match\"." << std::endl;
  });
  if (!paired) return core::fail(paired.error());
  io.out << fmt::format("\nPaired. Orvane can now read files in {} (level 1). Start it with: orvane-link run",
                        joined(paired->folders))
         << std::endl;
  if (auto file = keys::plain_file(keys::kDeviceLabel)) {
    io.err << system_texts().key_in_file << file->string() << std::endl;
  }
  return {};
}

core::Status unpair_command(const Args&, Io io) {
  if (auto done = pairing::unpair(); !done) return done;
  io.out << "This computer is no longer paired." << std::endl;
  return {};
}

}  // namespace olink::app
