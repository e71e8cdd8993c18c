#include "approval/testing/passkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

#include "approval/internal.h"
#include "core/base64.h"

namespace olink::approval::testing {

struct Passkey::KeyPair {
  explicit KeyPair(EVP_PKEY* key) : pkey(key) {
    if (!pkey) throw std::runtime_error("key generation failed");
  }
  ~KeyPair() { EVP_PKEY_free(pkey); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  EVP_PKEY* pkey;
};

namespace {

EVP_PKEY* generate(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kEs256:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case Algorithm::kEdDsa:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    case Algorithm::kRs256:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048));
  }
  return nullptr;
}

// A big-number parameter of the key, big-endian, left-padded to `width` bytes (0: as short as it goes).
std::string bignum_param(EVP_PKEY* key, const char* name, int width) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) throw std::runtime_error("missing key parameter");
  std::string bytes(static_cast<std::size_t>(std::max(width, BN_num_bytes(value))), '\0');
  BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  BN_free(value);
  return core::base64url_encode(bytes);
}

config::Key public_jwk(EVP_PKEY* key, Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kEs256:
      return {.kty = "EC",
              .crv = "P-256",
              .x = bignum_param(key, OSSL_PKEY_PARAM_EC_PUB_X, 32),
              .y = bignum_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32)};
    case Algorithm::kEdDsa: {
      std::string raw(32, '\0');
      std::size_t size = raw.size();
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size);
      return {.kty = "OKP", .crv = "Ed25519", .x = core::base64url_encode(raw)};
    }
    case Algorithm::kRs256:
      return {.kty = "RSA",
              .n = bignum_param(key, OSSL_PKEY_PARAM_RSA_N, 0),
              .e = bignum_param(key, OSSL_PKEY_PARAM_RSA_E, 0)};
  }
  return {};
}

}  // namespace

std::optional<config::Key> jwk_from_spki(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der.size())),
                                                          &EVP_PKEY_free);
  if (!key || bytes != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return std::nullopt;
  try {
    switch (EVP_PKEY_get_base_id(key.get())) {
      case EVP_PKEY_EC: {
        char group[32] = {};
        if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1 ||
            std::string_view(group) != "prime256v1") {
          return std::nullopt;
        }
        return public_jwk(key.get(), Algorithm::kEs256);
      }
      case EVP_PKEY_ED25519:
        return public_jwk(key.get(), Algorithm::kEdDsa);
      case EVP_PKEY_RSA:
        return public_jwk(key.get(), Algorithm::kRs256);
      default:
        return std::nullopt;
    }
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

Passkey::Passkey(Algorithm algorithm, std::string credential_id)
    : pair_(std::make_shared<const KeyPair>(generate(algorithm))), algorithm_(algorithm) {
  approver_ = {.credential_id = std::move(credential_id),
               .key = public_jwk(pair_->pkey, algorithm),
               .rp_id = "orvane.test",
               .origin = "https://orvane.test"};
}

std::string Passkey::sign(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const EVP_MD* digest = algorithm_ == Algorithm::kEdDsa ? nullptr : EVP_sha256();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, pair_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data, bytes.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, bytes.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  signature.resize(size);
  return signature;
}

Approval Passkey::approve(const Call& call, const Ceremony& ceremony) const {
  std::string challenge_text = ceremony.challenge.value_or(
      challenge(call.device_id, call.tool, args_hash(call.arguments).value_or(""), call.nonce, call.exp));
  nlohmann::ordered_json client = {{"type", ceremony.type},
                                   {"challenge", challenge_text},
                                   {"origin", ceremony.origin.value_or(approver_.origin)},
                                   {"crossOrigin", ceremony.cross_origin}};
  for (const auto& [key, value] : ceremony.extra) client[key] = value;
  const std::string client_data = client.dump();

  std::string authenticator = internal::sha256(ceremony.rp_id.value_or(approver_.rp_id));
  authenticator += static_cast<char>(ceremony.flags);
  for (int shift = 24; shift >= 0; shift -= 8) authenticator += static_cast<char>((ceremony.counter >> shift) & 0xFF);

  return {.nonce = call.nonce,
          .exp = call.exp,
          .credential_id = approver_.credential_id,
          .authenticator_data = core::base64url_encode(authenticator),
          .client_data_json = core::base64url_encode(client_data),
          .signature = core::base64url_encode(sign(authenticator + internal::sha256(client_data)))};
}

}  // namespace olink::approval::testing
