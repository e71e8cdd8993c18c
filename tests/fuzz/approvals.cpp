// approvals.json as the file may hold it after any edit or damage, read by the replay
// check of a valid approval: with a passkey counter of 0 and with one of 7.

#include "approvers.h"
#include "core/decode.h"
#include "scratch.h"
#include "testing/testing.h"

namespace {

using olink::fuzz::require;

// Valid for the fixed call at kNowMs, signed by cred-es256.
constexpr const char* kRecords[] = {
    R"({"nonce":"nonce-es256","exp":1700000060000,"credentialId":"cred-es256","authenticatorData":"Zq15O_7PS9AN_uLFmkc2wp5yfqMaTDS4iVbBMvQGeroFAAAAAA","clientDataJSON":"eyJ0eXBlIjoid2ViYXV0aG4uZ2V0IiwiY2hhbGxlbmdlIjoidjBWWGtUWHZHV2ltaF9XSXlqTGtJMHF5NlhVRG1zaW10XzdOcVA1b3dvRSIsIm9yaWdpbiI6Imh0dHBzOi8vb3J2YW5lLnRlc3QiLCJjcm9zc09yaWdpbiI6ZmFsc2V9","signature":"MEUCIBLEY9H49Kj6SiRc1vSAzqV25eEtirbrj3ktvdRU_YS0AiEA-wBvYt3kYmGbUaWm32d0FnnbvCmvH0vKWg5P7jaHE1c"})",
    R"({"nonce":"nonce-counter","exp":1700000060000,"credentialId":"cred-es256","authenticatorData":"Zq15O_7PS9AN_uLFmkc2wp5yfqMaTDS4iVbBMvQGeroFAAAABw","clientDataJSON":"eyJ0eXBlIjoid2ViYXV0aG4uZ2V0IiwiY2hhbGxlbmdlIjoiSG84OVhzSkRHdlhVU0FrWXZqaWZFZ2Q4akxENnhseFlMMmxmRTk2VEE0TSIsIm9yaWdpbiI6Imh0dHBzOi8vb3J2YW5lLnRlc3QiLCJjcm9zc09yaWdpbiI6ZmFsc2UsIm90aGVyIjoiXCJ4XCIifQ","signature":"MEUCIHfcrbmKuVvatN_Kq3j7bx4fv6kxEw5m3u8c02RyNPvAAiEAwveFTz7Eo8FeLY92Q7p9jfGQK0QrEOVZUtKjNQviRTo"})",
};

void check_against(std::string_view store, const char* record) {
  const auto state = olink::fuzz::scratch() / "approvals.json";
  olink::testing::write_text(state, std::string(store));
  const auto verifier = olink::fuzz::fixed_verifier(state);
  const auto approval = olink::approval::decode(record);
  const auto used = verifier.check(olink::fuzz::kTool, olink::fuzz::kArguments, approval);
  if (!used) {
    require(used.error().code == olink::core::ErrorCode::kRejected, "every refusal is a rejection");
    return;
  }
  // Whatever the file held, the store written after a use is JSON and knows the nonce.
  const auto written = olink::core::parse_json(olink::testing::read_text(state));
  require(written.has_value(), "the written store is JSON");
  const auto again = verifier.check(olink::fuzz::kTool, olink::fuzz::kArguments, approval);
  require(!again && again.error().text == "approval rejected: already used", "an approval passes once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* record : kRecords) check_against(olink::fuzz::text_of(data, size), record);
  return 0;
}
