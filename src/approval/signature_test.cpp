#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "approval/approval.h"
#include "approval/internal.h"
#include "approval/testing/passkey.h"
#include "core/base64.h"
#include "testing/testing.h"

namespace olink::approval {
namespace {

using testing::Algorithm;
using testing::Passkey;

std::string unbase64(const nlohmann::json& field) { return core::base64url_decode(field.get<std::string>()).value(); }

config::Key key_of(const nlohmann::json& jwk) {
  return {.kty = jwk.value("kty", ""),
          .crv = jwk.value("crv", ""),
          .x = jwk.value("x", ""),
          .y = jwk.value("y", ""),
          .n = jwk.value("n", ""),
          .e = jwk.value("e", "")};
}

// Published WebAuthn assertions, valid and invalid; `verified` is what an
// independent implementation found.
TEST(SignatureVectors, VerifyExactlyAsExpected) {
  const std::filesystem::path file = OLINK_WEBAUTHN_ASSERTIONS;
  ASSERT_TRUE(std::filesystem::exists(file)) << "the WebAuthn vectors are missing: " << file
                                             << " (shared/ must sit beside the clone)";
  const auto vectors = nlohmann::json::parse(olink::testing::read_text(file)).at("vectors");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    const config::Key key = key_of(v.at("jwk"));
    std::string signed_bytes = unbase64(v.at("authenticatorData")) + internal::sha256(unbase64(v.at("clientDataJSON")));
    const std::string signature = unbase64(v.at("signature"));
    EXPECT_EQ(verify_signature(key, signed_bytes, signature), v.at("verified").get<bool>());
    signed_bytes.back() ^= 1;
    EXPECT_FALSE(verify_signature(key, signed_bytes, signature));
  }
}

TEST(SignatureVectors, ACacheGivesTheSameVerdictsFirstTimeAndAfter) {
  const auto vectors =
      nlohmann::json::parse(olink::testing::read_text(std::filesystem::path(OLINK_WEBAUTHN_ASSERTIONS))).at("vectors");
  const KeyCache cache;
  for (int round = 0; round < 2; ++round) {
    for (const auto& v : vectors) {
      SCOPED_TRACE(v.at("name").get<std::string>() + " round " + std::to_string(round));
      const config::Key key = key_of(v.at("jwk"));
      std::string signed_bytes =
          unbase64(v.at("authenticatorData")) + internal::sha256(unbase64(v.at("clientDataJSON")));
      const std::string signature = unbase64(v.at("signature"));
      EXPECT_EQ(verify_signature(key, signed_bytes, signature, &cache), v.at("verified").get<bool>());
      signed_bytes.back() ^= 1;
      EXPECT_FALSE(verify_signature(key, signed_bytes, signature, &cache));
    }
  }
}

TEST(Signatures, OwnKeysVerifyOnlyTheirSignedBytes) {
  const Passkey other(Algorithm::kEs256, "other");
  for (Algorithm algorithm : {Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const Passkey passkey(algorithm, "cred");
    const config::Key& key = passkey.approver().key;
    const std::string signature = passkey.sign("signed bytes");
    EXPECT_TRUE(verify_signature(key, "signed bytes", signature));
    EXPECT_FALSE(verify_signature(key, "signed byteS", signature));
    EXPECT_FALSE(verify_signature(key, "signed bytes", other.sign("signed bytes")));
    EXPECT_FALSE(verify_signature(key, "signed bytes", ""));
  }
}

// The cache hands each check a context of its own: checks on several threads at once,
// each key's first among them, give every verdict right.
TEST(Signatures, ACacheSharedByThreadsGivesEachCheckItsVerdict) {
  const Passkey passkeys[] = {{Algorithm::kEs256, "ec"}, {Algorithm::kEdDsa, "ed"}, {Algorithm::kRs256, "rsa"}};
  const KeyCache cache;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 30; ++n) {
        const Passkey& passkey = passkeys[(t + n) % std::size(passkeys)];
        const std::string message = "message " + std::to_string(n);
        const std::string signature = passkey.sign(message);
        if (!verify_signature(passkey.approver().key, message, signature, &cache)) ++wrong;
        if (verify_signature(passkey.approver().key, message + "!", signature, &cache)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// A byte sequence as base64url, from a hex text.
std::string b64_of_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return core::base64url_encode(bytes);
}

TEST(Signatures, KeysThatBreakTheirTypesRulesVerifyNothing) {
  const Passkey ec(Algorithm::kEs256, "ec");
  const Passkey ed(Algorithm::kEdDsa, "ed");
  const Passkey rsa(Algorithm::kRs256, "rsa");
  struct Case {
    const char* what;
    const Passkey& passkey;
    std::function<void(config::Key&)> change;
    bool verifies;
  };
  const auto padded = [](std::string& field) { field = core::base64_encode(core::base64url_decode(field).value()); };
  const auto longer = [](std::string& field) {
    field = core::base64url_encode(std::string(1, '\0') + core::base64url_decode(field).value());
  };
  const Case cases[] = {
      {"EC as given", ec, [](config::Key&) {}, true},
      {"EC other curve", ec, [](config::Key& k) { k.crv = "P-384"; }, false},
      {"EC lower-case type", ec, [](config::Key& k) { k.kty = "ec"; }, false},
      {"EC x with a leading zero byte", ec, [&](config::Key& k) { longer(k.x); }, false},
      {"EC y missing", ec, [](config::Key& k) { k.y.clear(); }, false},
      {"EC point off the curve", ec, [](config::Key& k) { k.y = k.x; }, false},
      {"EC padded base64", ec, [&](config::Key& k) { k.x = k.x + "="; }, false},
      {"Ed25519 as given", ed, [](config::Key&) {}, true},
      {"Ed25519 other curve", ed, [](config::Key& k) { k.crv = "X25519"; }, false},
      {"Ed25519 x of 33 bytes", ed, [&](config::Key& k) { longer(k.x); }, false},
      {"RSA as given", rsa, [](config::Key&) {}, true},
      {"RSA exponent of four bytes", rsa, [](config::Key& k) { k.e = b64_of_hex("00010001"); }, true},
      {"RSA exponent of five bytes", rsa, [](config::Key& k) { k.e = b64_of_hex("0000010001"); }, false},
      {"RSA empty exponent", rsa, [](config::Key& k) { k.e.clear(); }, false},
      {"RSA padded modulus", rsa, [&](config::Key& k) { padded(k.n); }, false},
      {"unknown type", ec, [](config::Key& k) { k.kty = "oct"; }, false},
  };
  for (const auto& c : cases) {
    config::Key key = c.passkey.approver().key;
    c.change(key);
    EXPECT_EQ(verify_signature(key, "message", c.passkey.sign("message")), c.verifies) << c.what;
  }
}

TEST(Signatures, Es256WantsDerNotRawPairs) {
  const Passkey ec(Algorithm::kEs256, "ec");
  const std::string der = ec.sign("message");
  // SEQUENCE { INTEGER r, INTEGER s }: the two integers, each cut to 32 bytes.
  const auto integer = [&](std::size_t at) {
    std::string value = der.substr(at + 2, static_cast<unsigned char>(der[at + 1]));
    return value.substr(value.size() - std::min<std::size_t>(32, value.size()));
  };
  const std::size_t r_at = 2;
  const std::size_t s_at = r_at + 2 + static_cast<unsigned char>(der[r_at + 1]);
  auto pad = [](std::string v) { return std::string(32 - v.size(), '\0') + v; };
  const std::string raw = pad(integer(r_at)) + pad(integer(s_at));
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_TRUE(verify_signature(ec.approver().key, "message", der));
  EXPECT_FALSE(verify_signature(ec.approver().key, "message", raw));
}

// A browser hands over the passkey's public key as SubjectPublicKeyInfo; the record made
// from it must verify what the matching private key signs.
TEST(Signatures, KeyFromBrowserSpkiVerifiesItsSignatures) {
  struct Case {
    const char* name;
    EVP_PKEY* key;
    const EVP_MD* digest;
  };
  for (const Case& c : {Case{"ES256", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_sha256()},
                        Case{"EdDSA", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), nullptr},
                        Case{"RS256", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}), EVP_sha256()}}) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(c.key, &EVP_PKEY_free);
    unsigned char* der = nullptr;
    int der_size = i2d_PUBKEY(key.get(), &der);
    ASSERT_GT(der_size, 0) << c.name;
    auto jwk = testing::jwk_from_spki(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_size)));
    OPENSSL_free(der);
    ASSERT_TRUE(jwk.has_value()) << c.name;

    const std::string message = "authenticator data and client data hash";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, c.digest, nullptr, key.get()), 1);
    std::size_t size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &size, bytes, message.size()), 1);
    std::string signature(size, '\0');
    ASSERT_EQ(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, message.size()), 1);
    signature.resize(size);
    EXPECT_TRUE(verify_signature(*jwk, message, signature)) << c.name;
    EXPECT_FALSE(verify_signature(*jwk, message + ".", signature)) << c.name;
  }
  EXPECT_FALSE(testing::jwk_from_spki("not a key").has_value());

  // Another 256-bit curve is no P-256 key, and nothing may follow the key.
  auto spki_of = [](EVP_PKEY* raw) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    unsigned char* der = nullptr;
    int size = i2d_PUBKEY(key.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(size, 0)));
    OPENSSL_free(der);
    return out;
  };
  EXPECT_FALSE(testing::jwk_from_spki(spki_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"))).has_value());
  const std::string p256 = spki_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  EXPECT_TRUE(testing::jwk_from_spki(p256).has_value());
  EXPECT_FALSE(testing::jwk_from_spki(p256 + '\0').has_value());
}

}  // namespace
}  // namespace olink::approval
