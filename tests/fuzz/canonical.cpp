// Canonical JSON and the arguments hash over any bytes a call's arguments may hold.

#include "approval/approval.h"
#include "fuzz.h"

using olink::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = olink::fuzz::text_of(data, size);
  const auto text = olink::approval::canonical(input);
  const auto hash = olink::approval::args_hash(input);
  require(text.has_value() == hash.has_value(), "the hash fails exactly when the canonical text does");
  if (!text) return 0;
  // The canonical text is its own canonical text, so signer and verifier agree whoever
  // canonicalises first.
  const auto again = olink::approval::canonical(*text);
  require(again.has_value() && *again == *text, "canonical text is a fixed point");
  const auto rehashed = olink::approval::args_hash(*text);
  require(rehashed.has_value() && *rehashed == *hash, "the hash is the canonical text's");
  return 0;
}
