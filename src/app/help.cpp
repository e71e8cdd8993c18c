#include "app/help.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>

#include "app/build_settings.h"
#include "app/system_texts.h"
#include "core/quote.h"

namespace olink::app {
namespace {

struct CommandUsage {
  std::string_view name;
  std::string_view synopsis;  // after "orvane-link"
  std::string_view summary;   // the one line in the program's usage
  std::string details;        // what `help <command>` adds, one paragraph
};

// In the program's usage order; the system's own words come from its texts.
std::vector<CommandUsage> usages() {
  const SystemTexts& system = system_texts();
  return {
      {"pair", "pair [-server URL]", "Pair this computer with Orvane",
       fmt::format("Asks for the 6-digit code shown in Orvane (Devices \u203a Connect this computer), then shows\n"
                   "four check words to compare with the ones on your phone. The computer starts at level 1\n"
                   "with {} as its allowed folder.",
                   system.allowed_folder)},
      {"run", "run", "Serve the assistant's tool calls until Ctrl+C",
       std::string("Keeps the link to Orvane up and serves the assistant's tool calls in this terminal\n"
                   "until Ctrl+C or a termination request (exit status 0), or until Orvane disconnects\n"
                   "this computer (exit status 1). Lost connections are retried.") +
           std::string(system.run_manager)},
      {"unpair", "unpair", "Unpair and forget the pairing",
       "Tells Orvane, then forgets the pairing, the device key and the file index. Succeeds\n"
       "on a computer that is not paired too."},
      {"status", "status", "Show the pairing, the level and the allowed folders", ""},
      {"level", "level [1-3]", "Show or set the level: 1 Files, 2 Apps, 3 Full control",
       "1 Files: search, list, read and fetch files in the allowed folders.\n"
       "2 Apps: also write, move, copy and delete (into a dated trash), and open things.\n"
       "3 Full control: also commands, control sessions, the browser and the screen.\n"
       "Your company may allow less; a tool runs only when both levels allow it."},
      {"folders", "folders [add|remove <path>]", "List, add or remove allowed folders",
       "Without arguments lists the folders the assistant may reach; add and remove change\n"
       "the list (a relative path counts from the current folder)."},
      {"install", system.install_synopsis, system.install_summary, std::string(system.install_details)},
      {"uninstall", "uninstall", "Remove the installation, its entries and the pairing",
       std::string(system.uninstall_details)},
      {"help", "help [command]", "Show this text, or a command's usage", ""},
      {"version", "version", "Show the version", ""},
  };
}

// The words that stand for another command.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"--help", "help"}, {"-h", "help"}, {"--version", "version"}};

std::optional<CommandUsage> usage_of(std::string_view name) {
  for (auto [alias, command] : kAliases) {
    if (name == alias) name = command;
  }
  for (auto& usage : usages()) {
    if (usage.name == name) return std::move(usage);
  }
  return std::nullopt;
}

void print_program_usage(std::ostream& out) {
  out << "Usage: orvane-link [command]\n\n"
         "Lets the Orvane assistant work on this computer, within the level and the folders\n"
         "you allow."
      << system_texts().without_command << "\n\nCommands:\n";
  for (const auto& usage : usages()) out << fmt::format("  {:<29}{}\n", usage.synopsis, usage.summary);
  out << "\nRun 'orvane-link help <command>' for a command's usage" << system_texts().see_also << ".\n";
}

void print_command_usage(const CommandUsage& usage, std::ostream& out) {
  out << "Usage: orvane-link " << usage.synopsis << "\n\n" << usage.summary << ".\n";
  if (!usage.details.empty()) out << "\n" << usage.details << "\n";
  if (usage.name == "pair") {
    // The flag parser's own usage, as `pair -help` prints it.
    out << "\n";
    auto flags = pair_flags();
    parse_flags("pair", {"-help"}, flags, out);
  }
}

}  // namespace

std::vector<TextFlag> pair_flags() { return {{"server", "Orvane address", default_server()}}; }

core::Status help_command(const Args& args, Io io) {
  if (args.empty()) {
    print_program_usage(io.out);
    return {};
  }
  auto usage = usage_of(args.front());
  if (!usage) return core::fail("unknown command " + core::quote(args.front()));
  print_command_usage(*usage, io.out);
  return {};
}

core::Status version_command(const Args&, Io io) {
  io.out << "orvane-link " << kVersion << "\n";
  return {};
}

std::string usage_error(std::string_view command) {
  auto usage = usage_of(command);
  return "usage: orvane-link " + std::string(usage ? usage->synopsis : command);
}

bool wants_usage(std::string_view command, const Args& args) {
  return command != "pair" && !args.empty() && (args.front() == "--help" || args.front() == "-h");
}

}  // namespace olink::app
