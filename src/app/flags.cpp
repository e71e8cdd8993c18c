#include "app/flags.h"

#include <ostream>

#include "core/quote.h"

namespace olink::app {
namespace {

// `flags` as they were before parsing, so the usage shows their defaults.
void print_usage(const std::string& command, const std::vector<TextFlag>& flags, std::ostream& err) {
  err << "Usage of " << command << ":\n";
  for (const auto& flag : flags) {
    err << "  -" << flag.name << " string\n    \t" << flag.usage;
    if (!flag.value.empty()) err << " (default " << core::quote(flag.value) << ")";
    err << "\n";
  }
}

TextFlag* find(std::vector<TextFlag>& flags, const std::string& name) {
  for (auto& flag : flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

}  // namespace

void parse_flags(const std::string& command, const std::vector<std::string>& args, std::vector<TextFlag>& flags,
                 std::ostream& err) {
  const std::vector<TextFlag> defaults = flags;
  const auto fail = [&](const std::string& message) {
    err << message << "\n";
    print_usage(command, defaults, err);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return;
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (arg == "--") return;
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "help" || name == "h") return print_usage(command, defaults, err);
    TextFlag* flag = find(flags, name);
    if (!flag) return fail("flag provided but not defined: -" + name);
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    flag->value = value;
  }
}

}  // namespace olink::app
