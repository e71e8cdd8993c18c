#pragma once
// What searches compare of a file's name, kept with each entry so that a search over
// half a million names neither folds nor allocates. Internal to the index component.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace olink::index {

// The last element of an index path (walked paths never end in a separator), not copied.
std::string_view file_name(std::string_view path);

// fold() added at the end of `out`.
void fold_append(std::string_view text, std::string& out);

// A short ASCII extension packed into a number, bytes lowered; zero for anything else
// (empty, longer than eight bytes, not ASCII).
constexpr std::uint64_t packed_ext(std::string_view e) {
  if (e.empty() || e.size() > 8) return 0;
  std::uint64_t code = 0;
  for (char c : e) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return 0;
    code = code << 8 | core::ascii_lower(b);
  }
  return code;
}

// The packed extension of a path, found as platform::extension() finds it; zero when it
// has none or one that packed_ext() leaves to ext().
std::uint64_t packed_ext_of(std::string_view path);

}  // namespace olink::index
