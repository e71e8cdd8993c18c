#pragma once
// UTF-8 decoding as Go does it: an invalid byte is one replacement rune of width 1.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace olink::core {

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct Rune {
  char32_t value;     // kReplacementRune for an invalid byte
  std::size_t width;  // bytes taken, at least 1
  bool valid;
};

// Decodes the rune starting at `pos` (pos < text.size()).
Rune decode_rune(std::string_view text, std::size_t pos);
bool valid_utf8(std::string_view text);
inline constexpr std::size_t kAsciiBlock = sizeof(std::uint64_t);
// The eight bytes at `pos` as one number when all of them are ASCII; none otherwise or
// when fewer are left. Long texts are mostly ASCII and go faster eight bytes at a time;
// inline, since hot loops call it for every block.
inline std::optional<std::uint64_t> ascii_block(std::string_view text, std::size_t pos) {
  if (pos + kAsciiBlock > text.size()) return std::nullopt;
  std::uint64_t block;
  std::memcpy(&block, text.data() + pos, kAsciiBlock);
  if (block & 0x8080808080808080ULL) return std::nullopt;
  return block;
}
void append_utf8(std::string& out, char32_t rune);
// The number of runes, an invalid byte counting as one.
std::size_t rune_count(std::string_view text);
// Every invalid byte replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace olink::core
