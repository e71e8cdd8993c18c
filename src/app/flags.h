#pragma once
// Command flags in the usual syntaxes: -name value, --name value, -name=value,
// --name=value; parsing stops at the first argument that is not a flag, or "--".

#include <iosfwd>
#include <string>
#include <vector>

namespace olink::app {

struct TextFlag {
  std::string name;
  std::string usage;
  std::string value;  // holds the default until parsed
};

// Parses `args` into `flags`. A malformed flag or a help request prints its message
// and the usage to `err`; what was parsed before it is kept.
void parse_flags(const std::string& command, const std::vector<std::string>& args, std::vector<TextFlag>& flags,
                 std::ostream& err);

}  // namespace olink::app
