#include "core/base64.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
    bytes += static_cast<char>(i * 37);
  }
}

TEST(Base64, KnownTexts) {
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64_encode("abc"), "YWJj");
}

TEST(Base64, StandardNeedsPaddingAndTheAlphabet) {
  EXPECT_EQ(base64_decode("YWI="), "ab");
  EXPECT_EQ(base64_decode("YW\r\nI="), "ab");  // line breaks are skipped
  EXPECT_FALSE(base64_decode("YWI"));           // padding missing
  EXPECT_FALSE(base64_decode("YWI=="));         // too much padding
  EXPECT_FALSE(base64_decode("YW=I"));          // data after padding
  EXPECT_FALSE(base64_decode("YW*I"));
  EXPECT_FALSE(base64_decode("-_8="));          // url alphabet
}

TEST(Base64, UrlRefusesPadding) {
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_FALSE(base64url_decode("-_8="));
  EXPECT_FALSE(base64url_decode("+/8"));
  EXPECT_FALSE(base64url_decode("A"));  // a lone symbol holds no byte
}

}  // namespace
}  // namespace olink::core
