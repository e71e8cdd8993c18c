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

core::Result<PrivateKey> generate(std::string_view label, platform::CredentialStore& store) {
  auto key = from_seed(platform::random_bytes(32));
  if (!key) return key;
  std::string text = core::base64url_encode(key->seed());
  if (!store.write(target_of(label), label, text)) {
    if (auto made = core::make_private_dir(config::dir()); !made) return core::fail(made.error());
    if (auto written = core::write_private_file(fallback_file(), text); !written) return core::fail(written.error());
  }
  return key;
}

core::Result<PrivateKey> load(std::string_view label, platform::CredentialStore& store) {
  auto text = store.read(target_of(label));
  if (!text) {
    text = core::read_file(fallback_file());
    if (!text) return core::fail(kNoKey);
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
