// config.json's text as the file may hold it after any edit or damage.

#include "config/config.h"
#include "fuzz.h"

using olink::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = olink::config::from_text(olink::fuzz::text_of(data, size));
  if (!config) return 0;
  // What we write we read back as the same record.
  const std::string written = olink::config::to_text(*config);
  const auto reread = olink::config::from_text(written);
  require(reread.has_value(), "a written config.json reads back");
  require(olink::config::to_text(*reread) == written, "a written config.json reads back unchanged");
  require(!config->trusted().empty(), "there is always a trusted passkey");
  return 0;
}
