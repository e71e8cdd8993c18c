#include "app/app.h"

#include <ostream>
#include <string_view>

#include "app/commands.h"
#include "app/help.h"
#include "app/modes.h"
#include "core/quote.h"

namespace olink::app {
namespace {

using Command = core::Status (*)(const Args&, Io);

struct NamedCommand {
  std::string_view name;
  Command run;
};

constexpr NamedCommand kCommands[] = {
    {"run", run_command},
    {"pair", pair_command},
    {"unpair", unpair_command},
    {"status", status_command},
    {"level", level_command},
    {"folders", folders_command},
    {"install", install_command},
    {"uninstall", uninstall_command},
    {"help", help_command},
    {"--help", help_command},
    {"-h", help_command},
    {"version", version_command},
    {"--version", version_command},
};

bool is_host_start(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.starts_with("chrome-extension://")) return true;
  }
  return false;
}

core::Status command_named(const std::string& name, const Args& args, Io io) {
  for (const auto& command : kCommands) {
    if (command.name != name) continue;
    if (wants_usage(name, args)) return help_command({name}, io);
    return command.run(args, io);
  }
  return core::fail("unknown command " + core::quote(name));
}

}  // namespace

int start(const std::vector<std::string>& args, Io io) {
  if (is_host_start(args)) return host_mode();
  if (args.empty()) return desktop_mode(io);
  Args rest(args.begin() + 1, args.end());
  auto status = command_named(args.front(), rest, io);
  if (!status) {
    io.err << "Error: " << status.error().text << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace olink::app
