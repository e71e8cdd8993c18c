#include <libsecret/secret.h>

#include "platform/credentials.h"

namespace olink::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "org.orvane.Link.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

core::Error take_error(GError* error) {
  std::string text = "the keyring did not answer";
  if (error) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  }
  return core::Error{core::ErrorCode::kFailed, text};
}

class SecretService final : public CredentialStore {
 public:
  core::Status write(std::string_view target, std::string_view user, std::string_view secret) override {
    GError* error = nullptr;
    std::string t(target), u(user), s(secret);
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), s.c_str(), nullptr,
                                                 &error, "target", t.c_str(), "user", u.c_str(), nullptr);
    if (!stored) return core::fail(take_error(error));
    return {};
  }

  core::Result<std::optional<std::string>> read(std::string_view target) override {
    GError* error = nullptr;
    std::string t(target);
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return core::fail(take_error(error));
    if (!secret) return std::nullopt;  // the keyring answered: nothing stored
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  void remove(std::string_view target) override {
    std::string t(target);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) g_error_free(error);
  }
};

}  // namespace

CredentialStore& system_credentials() {
  static SecretService store;  // stateless; one for the process
  return store;
}

}  // namespace olink::platform
