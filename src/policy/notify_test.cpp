#include <gtest/gtest.h>

#include "policy/policy.h"

namespace olink::policy {
namespace {

TEST(CleanLine, CollapsesBlanksAndCutsAt160) {
  std::string word(200, 'a');
  EXPECT_EQ(clean_line("\t\n\n" + word), std::string(159, 'a') + "\u2026");
  EXPECT_EQ(clean_line(std::string(160, 'b')), std::string(160, 'b'));
  EXPECT_EQ(clean_line("  Approve\x07 the\x1b[0m  step \xc2\x85 now  "), "Approve the [0m step now");
  EXPECT_EQ(clean_line("caf\xc3\xa9\xe2\x80\x83ok"), "caf\xc3\xa9 ok");  // em space
  EXPECT_EQ(clean_line(""), "");
}

TEST(ChatUrl, OnlyTheServiceHostOrASibling) {
  struct Case {
    const char* address;
    const char* service;
    const char* want;
  } cases[] = {
      {"https://chat.example.com/c/123", "https://app.example.com", "https://chat.example.com/c/123"},
      {"https://app.example.com/c/1", "https://app.example.com", "https://app.example.com/c/1"},
      {"https://a.b.example.com/c/123", "https://app.example.com", ""},
      {"https://example.com/c/123", "https://app.example.com", ""},
      {"https://chat.example.com/chat/1", "https://app.example.com", ""},
      {"https://user:pw@chat.example.com/c/1", "https://app.example.com", ""},
      {"http://chat.example.com/c/1", "https://app.example.com", ""},
      {"http://chat.example.com/c/1", "http://app.example.com", "http://chat.example.com/c/1"},
      // Given back in normal form, and judged in it.
      {"HTTPS://chat.example.com/c/1", "https://app.example.com", "https://chat.example.com/c/1"},
      {"https://Chat.EXAMPLE.com/c/1", "https://app.example.com", "https://chat.example.com/c/1"},
      {"https://chat.example.com/c/%7e1", "https://App.Example.com", "https://chat.example.com/c/~1"},
      {"https://chat.example.com/c/../admin", "https://app.example.com", ""},
      {"https://chat.example.com:8443/c/1", "https://app.example.com", ""},
      {"https://chat.example.com:8443/c/1", "https://app.example.com:8443", "https://chat.example.com:8443/c/1"},
      {"https://127.0.0.1/c/1", "https://127.0.0.1", "https://127.0.0.1/c/1"},
      {"https://x.0.0.1/c/1", "https://127.0.0.1", ""},
      {"https://chat.localhost/c/1", "https://app.localhost", "https://chat.localhost/c/1"},
      {"https://chat.com/c/1", "https://app.com", ""},
      {"", "https://app.example.com", ""},
      {"not a url", "https://app.example.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_url(c.address, c.service), c.want) << c.address << " / " << c.service;
}

}  // namespace
}  // namespace olink::policy
