#pragma once
// A credential store in memory, so that no test touches the person's own keyring or
// Credential Manager.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credentials.h"

namespace olink::testing {

class MemoryCredentials : public platform::CredentialStore {
 public:
  core::Status write(std::string_view target, std::string_view user, std::string_view secret) override {
    if (refuse || silent) return core::fail("refused");
    secrets[std::string(target)] = {std::string(user), std::string(secret)};
    return {};
  }
  core::Result<std::optional<std::string>> read(std::string_view target) override {
    if (silent) return core::fail("the keyring did not answer");
    auto it = secrets.find(std::string(target));
    if (it == secrets.end()) return std::nullopt;
    return it->second.second;
  }
  void remove(std::string_view target) override {
    if (!silent) secrets.erase(std::string(target));
  }

  bool refuse = false;  // writes fail; reads and removals work
  bool silent = false;  // no keyring answers
  std::map<std::string, std::pair<std::string, std::string>> secrets;  // target to user and secret
};

}  // namespace olink::testing
