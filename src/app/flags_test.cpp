#include "app/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace olink::app {
namespace {

TEST(Flags, UsageShowsTheDefaultNotTheValueParsedSoFar) {
  const std::string usage = "Usage of pair:\n  -server string\n    \tOrvane address (default \"https://default.test\")\n";
  struct Case {
    std::vector<std::string> args;
    std::string value;  // the flag's value afterwards
    std::string err;
  } cases[] = {
      {{"-server", "https://other.test", "-bogus"}, "https://other.test",
       "flag provided but not defined: -bogus\n" + usage},
      {{"--server=https://other.test", "-help"}, "https://other.test", usage},
      {{"-server=https://other.test", "-server"}, "https://other.test", "flag needs an argument: -server\n" + usage},
      {{"-server", "https://other.test", "code"}, "https://other.test", ""},
      {{"--", "-server", "https://other.test"}, "https://default.test", ""},
  };
  for (const auto& c : cases) {
    std::vector<TextFlag> flags{{"server", "Orvane address", "https://default.test"}};
    std::ostringstream err;
    parse_flags("pair", c.args, flags, err);
    EXPECT_EQ(flags[0].value, c.value) << c.args[0];
    EXPECT_EQ(err.str(), c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace olink::app
