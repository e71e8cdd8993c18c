// The service's answers during pairing: the start answer and each poll's, and the check
// words shown for the passkey a poll names.

#include "core/wire.h"
#include "fuzz.h"
#include "pairing/answers.h"
#include "pairing/phrase.h"

namespace {

using olink::fuzz::require;
namespace config = olink::config;

constexpr char kDeviceKey[] = "MCowBQYDK2VwAyEAjUbjuwqKasxn17WpkdShrP8rlVCeEgWKwocZaK1mHtU";

// Pairing compares passkeys by their written form: written and read back, one stays itself.
void check_approver(const config::Approver& approver) {
  const auto written = config::approver_json(approver);
  config::Approver reread;
  require(config::read_approver(nlohmann::json::parse(olink::core::to_wire(written)), reread),
          "a written passkey reads back");
  require(config::approver_json(reread) == written, "a written passkey reads back unchanged");
  (void)olink::pairing::phrase(kDeviceKey, approver.credential_id, approver.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = olink::fuzz::text_of(data, size);
  const auto device_id = olink::pairing::read_start(body);
  require(device_id.has_value() || !device_id.error().text.empty(), "a refused start answer says why");
  const auto status = olink::pairing::read_poll(body);
  if (status && status->approver) check_approver(*status->approver);
  return 0;
}
