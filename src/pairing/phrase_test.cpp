#include "pairing/phrase.h"

#include <gtest/gtest.h>

namespace olink::pairing {
namespace {

TEST(Phrase, WorkedExample) {
  config::Key key{.kty = "EC", .crv = "P-256", .x = "abc", .y = "abc"};
  EXPECT_EQ(phrase("abc", "abc", key), "year town back tail");
}

TEST(Phrase, KeyTexts) {
  EXPECT_EQ(key_text({.kty = "ec"}), "RSA||");
  EXPECT_EQ(key_text({.kty = "OKP", .crv = "Ed25519", .x = "xx", .y = "ignored"}), "OKP|Ed25519|xx");
  EXPECT_EQ(key_text({.kty = "RSA", .n = "nn", .e = "AQAB"}), "RSA|nn|AQAB");
  EXPECT_EQ(key_text({.kty = "EC", .crv = "P-256", .x = "a"}), "EC|P-256|a|");
}

TEST(Phrase, OneCharacterOfTheCredentialChangesIt) {
  config::Key key{.kty = "EC", .crv = "P-256", .x = "abc", .y = "abc"};
  EXPECT_NE(phrase("abc", "abd", key), phrase("abc", "abc", key));
}

}  // namespace
}  // namespace olink::pairing
