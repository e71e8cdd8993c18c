#include "keys/keys.h"

#include <openssl/evp.h>

#include <memory>

#include "config/config.h"
#include "core/base64.h"
#include "core/files.h"
#include "platform/random.h"

namespace olink::keys {
namespace {

constexpr char kNoKey[] = "no device key: pair this computer first";
constexpr char kDamaged[] = "device key is damaged: pair again";

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string target_of(std::string_view label) { return "Orvane Link:" + std::string(label); }

std::filesystem::path fallback_file() { return config::dir() / "device.key"; }

Pkey private_pkey(const PrivateKey& key) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), 32), EVP_PKEY_free);
}

}  // namespace

core::Result<PrivateKey> from_seed(std::string_view seed) {
  if (seed.size() != 32) return core::fail(kDamaged);
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(seed.data()), 32),
            EVP_PKEY_free);
  PrivateKey key;
  std::size_t public_size = 32;
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.bytes.data() + 32, &public_size) != 1) {
    return core::fail(kDamaged);
  }
  std::copy(seed.begin(), seed.end(), key.bytes.begin());
  return key;
}

core::Result<PrivateKey> create() { return from_seed(platform::random_bytes(32)); }

core::Status store(std::string_view label, const PrivateKey& key, platform::CredentialStore& credentials) {
  std::string text = core::base64url_encode(key.seed());
  if (credentials.write(target_of(label), label, text)) {
    // An older key left in the file would be loaded instead of this one.
    std::error_code error;
    std::filesystem::remove(fallback_file(), error);
    if (error) return core::fail(core::system_error(error.value(), "remove", fallback_file().string()));
    return {};
  }
  OLINK_CHECK(core::make_private_dir(config::dir()));
  return core::write_private_file(fallback_file(), text);
}

core::Result<PrivateKey> generate(std::string_view label, platform::CredentialStore& credentials) {
  auto key = create();
  if (!key) return key;
  OLINK_CHECK(store(label, *key, credentials));
  return key;
}

core::Result<PrivateKey> load(std::string_view label, platform::CredentialStore& store) {
  auto text = core::read_file(fallback_file());
  if (!text) {
    OLINK_TRY(kept, store.read(target_of(label)));
    if (!kept) return core::fail(kNoKey);
    text = std::move(*kept);
  }
  auto seed = core::base64url_decode(*text);
  if (!seed || seed->size() != 32) return core::fail(kDamaged);
  return from_seed(*seed);
}

void remove(std::string_view label, platform::CredentialStore& store) {
  store.remove(target_of(label));
  std::error_code ignored;
  std::filesystem::remove(fallback_file(), ignored);
}

std::optional<std::filesystem::path> plain_file(std::string_view) {
  std::error_code ignored;
  if (!std::filesystem::exists(fallback_file(), ignored)) return std::nullopt;
  return fallback_file();
}

std::string sign(const PrivateKey& key, std::string_view message) {
  Pkey pkey = private_pkey(key);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return "";
  }
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(signature), size));
}

std::string public_key_text(const PrivateKey& key) { return core::base64url_encode(key.public_key()); }

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(public_key.data()), 32),
            EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace olink::keys
