// Document text from any file bytes: the first byte picks the name's extension (Word,
// Excel, PowerPoint or plain text), the rest is the file.

#include <array>

#include "core/utf8.h"
#include "fuzz.h"
#include "index/index.h"
#include "scratch.h"
#include "testing/testing.h"

namespace {

using olink::fuzz::require;

constexpr std::array<const char*, 4> kNames = {"doc.docx", "book.xlsx", "deck.pptx", "notes.txt"};
constexpr std::size_t kMaxText = 262'144;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % kNames.size()];
  const auto path = olink::fuzz::scratch() / name;
  olink::testing::write_text(path, std::string(olink::fuzz::text_of(data + 1, size - 1)));
  olink::index::TextReader reader;
  const std::string text(reader.read(path.string()));
  require(!reader.cut_short(), "without a deadline nothing is cut short");
  require(text.size() <= kMaxText, "at most 256 KiB of text");
  if (name.ends_with(".txt")) require(olink::core::valid_utf8(text), "plain text is valid UTF-8");
  // A reader reused after any file reads the next one as a fresh one does.
  require(reader.read(path.string()) == text, "a second read gives the same text");
  require(olink::index::contents(path.string()) == text, "a fresh reader gives the same text");
  return 0;
}
