#include "core/decode.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

TEST(RawMember, KeepsTheValueAsWritten) {
  std::string_view message = R"({"params": {"name":"run", "arguments": {"n": 1.0, "e": 1e3, "s": "a\"}"}}, "level":3})";
  auto params = raw_member(message, "params");
  ASSERT_TRUE(params);
  EXPECT_EQ(raw_member(*params, "arguments"), R"({"n": 1.0, "e": 1e3, "s": "a\"}"})");
  EXPECT_EQ(raw_member(message, "level"), "3");
  EXPECT_EQ(raw_member(R"({"a":1,"a":[2]})", "a"), "[2]");
  EXPECT_EQ(raw_member(R"({"\u0061":true})", "a"), "true");
  EXPECT_FALSE(raw_member(message, "approval"));
  EXPECT_FALSE(raw_member("[1]", "a"));
  EXPECT_FALSE(raw_member(R"({"a":1,)", "a"));
}

TEST(ObjectReader, StrictAboutTypes) {
  auto value = parse_json(R"({"s":"x","n":3,"f":1.5,"b":true,"l":["a"],"z":null})");
  ASSERT_TRUE(value);
  std::string s = "keep", z = "keep";
  int n = 0;
  bool b = false;
  std::vector<std::string> l;
  EXPECT_TRUE(ObjectReader(*value).text("s", s).integer("n", n).boolean("b", b).texts("l", l).text("z", z).ok());
  EXPECT_EQ(s, "x");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(z, "keep");  // null leaves the default
  int f = 0;
  EXPECT_FALSE(ObjectReader(*value).integer("f", f).ok());
  EXPECT_FALSE(ObjectReader(*value).text("n", s).ok());
  std::int8_t small = 0;
  EXPECT_FALSE(ObjectReader(*parse_json(R"({"n":300})")).integer("n", small).ok());
  EXPECT_FALSE(ObjectReader(*parse_json("[1]")).ok());
  EXPECT_TRUE(ObjectReader(*parse_json("null")).ok());
}

}  // namespace
}  // namespace olink::core
