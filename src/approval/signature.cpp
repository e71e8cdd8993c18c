// Passkey signatures through OpenSSL: the public key is built from its JSON Web Key
// fields, for every check or once for a key cache.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "approval/approval.h"
#include "approval/internal.h"
#include "core/base64.h"

namespace olink::approval {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;

Pkey no_key() { return Pkey(nullptr, EVP_PKEY_free); }

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The field decoded, when it has exactly `size` bytes.
std::optional<std::string> decode_sized(std::string_view field, std::size_t size) {
  auto bytes = core::base64url_decode(field);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// A public key of OpenSSL key type `type` from its parameters.
Pkey from_params(const char* type, const OSSL_PARAM* params) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
    return no_key();
  }
  return Pkey(key, EVP_PKEY_free);
}

Pkey ec_key(const config::Key& key) {
  if (key.crv != "P-256") return no_key();
  auto x = decode_sized(key.x, 32);
  auto y = decode_sized(key.y, 32);
  if (!x || !y) return no_key();
  std::string point = "\x04" + *x + *y;
  char group[] = "prime256v1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  // The import refuses a point that is not on the curve.
  return from_params("EC", params);
}

Pkey ed25519_key(const config::Key& key) {
  if (key.crv != "Ed25519") return no_key();
  auto x = decode_sized(key.x, 32);
  if (!x) return no_key();
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*x), x->size()), EVP_PKEY_free);
}

Pkey rsa_key(const config::Key& key) {
  auto n = core::base64url_decode(key.n);
  auto e = core::base64url_decode(key.e);
  if (!n || !e || e->empty() || e->size() > 4) return no_key();
  Bignum modulus(BN_bin2bn(bytes_of(*n), static_cast<int>(n->size()), nullptr), BN_free);
  Bignum exponent(BN_bin2bn(bytes_of(*e), static_cast<int>(e->size()), nullptr), BN_free);
  ParamBuilder builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!modulus || !exponent || !builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
    return no_key();
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
  if (!params) return no_key();
  return from_params("RSA", params.get());
}

Pkey public_key(const config::Key& key) {
  if (key.kty == "EC") return ec_key(key);
  if (key.kty == "OKP") return ed25519_key(key);
  if (key.kty == "RSA") return rsa_key(key);
  return no_key();
}

// The fields, each after its length, so that no two keys share a name.
std::string name_of(const config::Key& key) {
  std::string name;
  for (const std::string* field : {&key.kty, &key.crv, &key.x, &key.y, &key.n, &key.e}) {
    name += std::to_string(field->size()) + ':' + *field;
  }
  return name;
}

MdCtx no_context() { return MdCtx(nullptr, EVP_MD_CTX_free); }

// A context ready to verify a signature of `key`; none when OpenSSL refuses the key.
MdCtx verifying(const config::Key& key) {
  Pkey pkey = public_key(key);
  if (!pkey) return no_context();
  // Ed25519 signs the bytes themselves; the others sign their SHA-256.
  const EVP_MD* digest = key.kty == "OKP" ? nullptr : EVP_sha256();
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The context holds the key of its own.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, pkey.get()) != 1) return no_context();
  return ctx;
}

// None when OpenSSL cannot copy it; its errors are not left for a check that then passes.
MdCtx copy_of(const EVP_MD_CTX& ready) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (ctx && EVP_MD_CTX_copy_ex(ctx.get(), &ready) == 1) return ctx;
  ERR_clear_error();
  return no_context();
}

}  // namespace

// Trusted keys are few; a cache that somehow fills starts over. Each key's context is
// made ready once and copied for every check: making one afresh looks the algorithms
// up again, a sixth of a check. A context is for one thread at a time, so the copying
// is done under the lock.
struct KeyCache::Keys {
  static constexpr std::size_t kMost = 64;
  std::mutex mu;
  std::map<std::string, MdCtx, std::less<>> ready;
};

KeyCache::KeyCache() : keys_(std::make_unique<Keys>()) {}
KeyCache::~KeyCache() = default;

namespace {

// A key that does not parse is not kept: it is refused again each time.
MdCtx context_for(const config::Key& key, const KeyCache* cache) {
  if (!cache) return verifying(key);
  KeyCache::Keys& keys = cache->keys();
  const std::string name = name_of(key);
  {
    std::lock_guard<std::mutex> guard(keys.mu);
    auto it = keys.ready.find(name);
    if (it != keys.ready.end()) {
      if (MdCtx copy = copy_of(*it->second)) return copy;
    }
  }
  MdCtx made = verifying(key);
  if (!made) return made;
  MdCtx mine = copy_of(*made);
  // Where OpenSSL cannot copy it, each check makes its own.
  if (!mine) return made;
  std::lock_guard<std::mutex> guard(keys.mu);
  if (keys.ready.size() >= KeyCache::Keys::kMost) keys.ready.clear();
  keys.ready.emplace(name, std::move(made));
  return mine;
}

bool verify_with(const config::Key& key, std::string_view signed_bytes, std::string_view signature,
                 const KeyCache* cache) {
  MdCtx ctx = context_for(key, cache);
  return ctx && EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(signed_bytes),
                                 signed_bytes.size()) == 1;
}

}  // namespace

bool verify_signature(const config::Key& key, std::string_view signed_bytes, std::string_view signature,
                      const KeyCache* cache) {
  const bool verified = verify_with(key, signed_bytes, signature, cache);
  // A refused key or signature leaves OpenSSL errors behind on this thread, where a
  // later TLS call would take them for its own.
  if (!verified) ERR_clear_error();
  return verified;
}

namespace internal {

std::string sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace internal
}  // namespace olink::approval
