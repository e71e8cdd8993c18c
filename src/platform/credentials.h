#pragma once
// The system's credential store for the signed-in user: small secrets by name.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace olink::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual core::Status write(std::string_view target, std::string_view user, std::string_view secret) = 0;
  // None when the store answered that it holds nothing under `target`; an error when
  // it did not answer.
  virtual core::Result<std::optional<std::string>> read(std::string_view target) = 0;
  virtual void remove(std::string_view target) = 0;
};

// The system's store: the Secret Service on Linux, whose operations fail when no
// keyring answers (no session bus, a locked or refusing keyring); the Credential
// Manager on Windows (generic credentials kept on this computer, not roaming).
CredentialStore& system_credentials();

}  // namespace olink::platform
