#include <utf8proc.h>

#include "core/text.h"
#include "core/utf8.h"

namespace olink::core {

bool is_space(char32_t rune) {
  if ((rune >= '\t' && rune <= '\r') || rune == 0x85) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

namespace {

// Calls `piece(start, end)` for every stretch of non-space runes.
template <class F>
void for_each_piece(std::string_view text, F piece) {
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    core::Rune r = core::decode_rune(text, pos);
    bool space = r.valid && is_space(r.value);
    if (space && start != std::string_view::npos) {
      piece(start, pos);
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += r.width;
  }
  if (start != std::string_view::npos) piece(start, text.size());
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t first = std::string_view::npos, last = 0;
  for_each_piece(text, [&](std::size_t start, std::size_t end) {
    if (first == std::string_view::npos) first = start;
    last = end;
  });
  if (first == std::string_view::npos) return {};
  return text.substr(first, last - first);
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto c = static_cast<unsigned char>(text[pos]); c < 0x80) {  // the common case, without a table lookup
      out += static_cast<char>(ascii_lower(c));
      ++pos;
      continue;
    }
    core::Rune r = core::decode_rune(text, pos);
    core::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.value))));
    pos += r.width;
  }
  return out;
}

namespace {

bool same_rune_folded(char32_t a, char32_t b) {
  if (a == b) return true;
  auto x = static_cast<utf8proc_int32_t>(a), y = static_cast<utf8proc_int32_t>(b);
  // Folding maps a letter to one of its case forms; comparing both forms also catches
  // letters whose lower forms differ while the upper ones meet (K and the Kelvin sign).
  return utf8proc_tolower(x) == utf8proc_tolower(y) || utf8proc_toupper(x) == utf8proc_toupper(y);
}

}  // namespace

bool equal_fold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto c = static_cast<unsigned char>(a[i]), d = static_cast<unsigned char>(b[j]);
    if (c < 0x80 && d < 0x80) {  // the common case, without a table lookup
      if (ascii_lower(c) != ascii_lower(d)) return false;
      ++i, ++j;
      continue;
    }
    core::Rune r = core::decode_rune(a, i), s = core::decode_rune(b, j);
    if (!same_rune_folded(r.value, s.value)) return false;
    i += r.width;
    j += s.width;
  }
  return i == a.size() && j == b.size();
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for_each_piece(text, [&](std::size_t start, std::size_t end) { out.emplace_back(text.substr(start, end - start)); });
  return out;
}

bool contains_all(std::string_view text, const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (text.find(word) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace olink::core
