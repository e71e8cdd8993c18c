#pragma once
// Unicode text helpers shared by the tools, the policy and the index.

#include <string>
#include <string_view>
#include <vector>

namespace olink::core {

// White space as the Unicode tables have it (tab to carriage return, U+0085, spaces and
// line and paragraph separators).
bool is_space(char32_t rune);
// White space at both ends removed.
std::string_view trim(std::string_view text);
// Lower case rune by rune; an invalid byte becomes U+FFFD.
std::string lower(std::string_view text);
// True when the texts are equal rune by rune with letter case ignored (Unicode simple
// case folding), as Windows compares file names.
bool equal_fold(std::string_view a, std::string_view b);
// lower() for one ASCII byte.
constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// The pieces between runs of white space.
std::vector<std::string> words(std::string_view text);
// True when every word occurs in the text (so also for no words).
bool contains_all(std::string_view text, const std::vector<std::string>& words);

}  // namespace olink::core
