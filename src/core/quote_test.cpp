#include "core/quote.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"RUN", R"("RUN")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // printable kept
      {"\xc2\xa0", R"("\u00a0")"},                 // no-break space is not printable
      {"\xe2\x80\xae", R"("\u202e")"},             // right-to-left override
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},     // language tag
      {"bad\xff", R"("bad\xff")"},                 // invalid byte
      {"\xc3", R"("\xc3")"},                       // truncated sequence
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},        // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace olink::core
