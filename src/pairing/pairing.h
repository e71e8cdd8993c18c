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

namespace olink::pairing {

// ErrCode: "that code is wrong or has expired; start again in Orvane".
core::Error code_error();

// The ASCII digits of the text, in order.
std::string clean_code(std::string_view text);

struct Timings {
  std::chrono::milliseconds poll{2'000};
  std::chrono::milliseconds deadline{600'000};
};

// Pairs with the service at `server`; `show_phrase` gets the four words once, as soon
// as the service knows the person's passkey, and a later status naming another passkey
// fails the pairing. The new device key and the configuration are stored only when
// the pairing is active, so a failed attempt leaves an earlier pairing as it was.
// Gives the saved configuration.
core::Result<config::Config> pair(const core::Context& ctx, std::string_view server, std::string_view code,
                                  const std::function<void(const std::string& phrase)>& show_phrase,
                                  Timings timings = {});
// Tells the service (best effort), logs, and forgets.
core::Status unpair();
// Deletes the device key, config.json, approvals.json and the file index.
core::Status forget();

// The signed address of a poll (empty purpose) or an unpair ("unpair").
std::string signed_address(std::string_view server, std::string_view device_id, std::string_view purpose,
                           const keys::PrivateKey& key);

}  // namespace olink::pairing
