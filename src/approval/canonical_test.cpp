#include <gtest/gtest.h>

#include <string>

#include "approval/approval.h"

namespace olink::approval {
namespace {

struct Canonical {
  std::string in;
  std::string out;
};

TEST(CanonicalJson, WritesSortedCompactTextWithNumbersAsWritten) {
  const Canonical cases[] = {
      {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {" \t{ \"b\" :\r\n 1 , \"a\" : [ true ,null, \"x\" ] }\n ", R"({"a":[true,null,"x"],"b":1})"},
      {R"({"n":1.0})", R"({"n":1.0})"},
      {"[1e3,-0,1E+2,0.5e-7,-12.30,0,false]", "[1e3,-0,1E+2,0.5e-7,-12.30,0,false]"},
      // U+1F600 sorts by its first UTF-16 unit, U+D83D, which is below U+FB00.
      {"{\"\\ufb00\":3,\"\xF0\x9F\x98\x80\":2,\"\xC3\xA9\":1}",
       "{\"\xC3\xA9\":1,\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\x80\":3}"},
      {R"({"ab":1,"a":2,"":3,"B":4})", R"({"":3,"B":4,"a":2,"ab":1})"},
      {R"({"z":{"y":1,"x":{"d":[{"c":1,"b":2}]}},"a":{}})", R"({"a":{},"z":{"x":{"d":[{"b":2,"c":1}]},"y":1}})"},
      // A repeated key keeps its last value, whatever way the key is written.
      {R"({"a":1,"b":2,"\u0061":3})", R"({"a":3,"b":2})"},
      {R"("\u0008\t\n\f\r\"\\\/\u001B\u0000\u007f")", "\"\\b\\t\\n\\f\\r\\\"\\\\/\\u001b\\u0000\x7F\""},
      {"\"\\u2028<>&\xE2\x80\xA9\"", "\"\xE2\x80\xA8<>&\xE2\x80\xA9\""},
      {R"("\ud83d\ude00\u00E9")", "\"\xF0\x9F\x98\x80\xC3\xA9\""},
      // Surrogates that do not pair each become U+FFFD.
      {R"("\ud83dx\ude00\ud83d\ud83d\ude00\ud83d\u0041")",
       "\"\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD" "A\""},
      {"{\"k\xFF\":\"a\xC3\x28\xED\xA0\x80\"}",
       "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {R"({"b":[],"a":{"d":{},"c":[[]]}})", R"({"a":{"c":[[]],"d":{}},"b":[]})"},
      {" [ 1 , [ 2 , [ ] ] , { } , 3 ] ", "[1,[2,[]],{},3]"},
      {" 7 ", "7"},
      {"null", "null"},
      {"[]", "[]"},
      // A closing bracket after the value ends it; only another value is trailing data.
      {"1]", "1"},
      {R"({"a":1}})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    auto text = canonical(c.in);
    ASSERT_TRUE(text) << c.in << ": " << text.error().text;
    EXPECT_EQ(*text, c.out) << c.in;
  }
}

TEST(CanonicalJson, RefusesAnotherValueAfterTheFirstAsTrailingData) {
  for (std::string in : {R"({"a":1} {"a":1})", "1 2", "01", "-01", "truex", R"("a""b")", "[1],"}) {
    auto text = canonical(in);
    ASSERT_FALSE(text) << in;
    EXPECT_EQ(text.error().text, "trailing data") << in;
  }
}

TEST(CanonicalJson, RefusesMalformedJson) {
  const std::string bad[] = {
      "", "  ", "{", "[1,]", R"({"a":1,})", R"({"a"})", R"({"a":})", "{1:2}", "[1 2]", "-", "1.", "1e", "1e+",
      ".5", "+1", "NaN", "tru", "nul", "\"abc", "\"a\x01" "b\"", R"("\x")", R"("\u12G4")", R"("\u12")", "'a'",
      "[[]", R"({"a":{})", R"({"a":[})", "[{]", R"({"a" 1})",
  };
  for (const auto& in : bad) {
    auto text = canonical(in);
    ASSERT_FALSE(text) << in;
    EXPECT_NE(text.error().text, "") << in;
    EXPECT_NE(text.error().text, "trailing data") << in;
  }
}

TEST(CanonicalJson, LimitsNesting) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = canonical(nested(10000));
  ASSERT_TRUE(deepest) << deepest.error().text;
  EXPECT_EQ(*deepest, nested(10000));
  EXPECT_FALSE(canonical(nested(10001)));
  EXPECT_FALSE(canonical(std::string(10001, '{')));
}

TEST(ArgsHash, IsTheHexDigestOfTheCanonicalText) {
  const std::string expected = "54a65415ad370228851a1da4b31b6fd42dc58b19a50d35cae759325f7388ce64";
  EXPECT_EQ(args_hash(R"({"b":1,"a":[true,null,"x"]})").value(), expected);
  EXPECT_EQ(args_hash(" { \"a\" : [ true , null , \"x\" ] ,\n\"b\" : 1 } ").value(), expected);
  EXPECT_NE(args_hash(R"({"b":1.0,"a":[true,null,"x"]})").value(), expected);
  auto bad = args_hash("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, canonical("{\"a\":").error().text);
}

TEST(Challenge, HashesTheQuotedTemplate) {
  // Digests of {"argsHash":..,"deviceId":..,"exp":..,"nonce":..,"tool":..} written out by hand.
  EXPECT_EQ(challenge("dev-1", "run", "54a65415ad370228851a1da4b31b6fd42dc58b19a50d35cae759325f7388ce64",
                      "n\"1\x1F", 1700000000000),
            "ZNt4nneAVMAfz_5kJxM_1O2VVESe2cUrnKWOlNoAVrk");
  EXPECT_EQ(challenge("d\xC3\xA9\xE2\x80\xA8", "t\\", "h", "\xFF", -5), "I3eBmtHVSHq9MO-Dli3tuUFqgsx-aQVDhcz9Sk6B_2Y");
}

}  // namespace
}  // namespace olink::approval
