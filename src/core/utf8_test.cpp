#include "core/utf8.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

TEST(Utf8Test, ValidTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Città, Straße, 日本, 😀", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << text;
}

// Long ASCII stretches are checked eight bytes at a time; a bad byte is found at any offset.
TEST(Utf8Test, BadByteFoundAnywhereInLongText) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    text[at] = '\xFF';
    EXPECT_FALSE(valid_utf8(text)) << "at " << at;
    text.replace(at, 1, "é");
    EXPECT_TRUE(valid_utf8(text)) << "at " << at;
  }
}

}  // namespace
}  // namespace olink::core
