#pragma once
// Pairing links this computer to the person's account: a 6-digit code, the device
// key, polls until the person confirmed the four check words on their phone.
// Unpairing tells the service and forgets every local trace.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "keys/keys.h"
#include "pairing/phrase.h"
#include "platform/credentials.h"

namespace olink::pairing {

// ErrCode: "that code is wrong or has expired; start again in Orvane".
core::Error code_error();

// The ASCII digits of the text, in order; everything else (blanks, dashes, digits of
// other scripts) dropped.
std::string clean_code(std::string_view text);

struct Timings {
  std::chrono::milliseconds poll{2'000};       // the wait before each poll
  std::chrono::milliseconds deadline{600'000};  // from the start answer to giving up
};

// Pairs with the service at `server` (trailing slashes dropped), blocking the calling
// thread. `show_phrase` runs on that thread, once, with the four words, as soon as a
// status other than "waiting" arrives. The new device key and the configuration are
// stored only when the pairing is active, so a failed attempt leaves an earlier
// pairing as it was. Gives the saved configuration, or fails with:
// - ErrCode when the code does not have 6 digits (nothing is sent) or the service
//   refuses the start request;
// - "Orvane is not reachable at <server>" when the start request gets no answer;
// - the parse error, or "the pairing answer is not valid: <key>", for a start answer
//   that is not a device id;
// - "the passkey changed after the check words were shown; start again in Orvane"
//   when a later status names another passkey than the words were shown for;
// - "pairing timed out; start again in Orvane" after `timings.deadline`;
// - the context's error when it ends first;
// - the error of creating or storing the device key, or of saving the configuration.
// Polls that fail or answer nonsense cost one poll each, nothing more. The device key
// goes to `credentials` (tests keep it away from the person's own store).
core::Result<config::Config> pair(const core::Context& ctx, std::string_view server, std::string_view code,
                                  const std::function<void(const std::string& phrase)>& show_phrase,
                                  Timings timings = {},
                                  platform::CredentialStore& credentials = platform::system_credentials());
// Tells the service (best effort: at most 10 seconds, every error ignored) and logs
// "unpaired" when paired, then forgets; gives forget()'s result. A configuration that
// cannot be loaded counts as not paired.
core::Status unpair(platform::CredentialStore& credentials = platform::system_credentials());
// Deletes the device key, config.json, approvals.json and the file index; files that
// do not exist are fine. Fails with "remove <path>: <reason>" at the first file that
// cannot be deleted (the rest stay), or with the index's error.
core::Status forget(platform::CredentialStore& credentials = platform::system_credentials());

// The signed address of a poll (empty purpose) or an unpair ("unpair"): the current
// time in milliseconds as "ts", and "sig" the device key's signature over
// "[<purpose>.]<device id>.<ts>".
std::string signed_address(std::string_view server, std::string_view device_id, std::string_view purpose,
                           const keys::PrivateKey& key);

}  // namespace olink::pairing
