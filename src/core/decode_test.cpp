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
  EXPECT_FALSE(raw_member(R"({"ab":1,"b":2,"\u0061b":3})", "a"));
  EXPECT_FALSE(raw_member(message, "approval"));
  EXPECT_FALSE(raw_member("[1]", "a"));
  EXPECT_FALSE(raw_member(R"({"a":1,)", "a"));
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// One nesting limit for parsing and for stepping over raw members; deeper text is
// malformed however deep it goes, and brackets inside strings do not count.
TEST(JsonDepth, OneLimitForParsingAndRawMembers) {
  struct Case {
    std::size_t depth;
    bool accepted;
  };
  for (const Case& c : {Case{kMaxJsonDepth, true}, Case{kMaxJsonDepth + 1, false}, Case{1'000'000, false}}) {
    std::string text = nested(c.depth);
    auto parsed = parse_json(text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.depth;
    if (!c.accepted) {
      EXPECT_EQ(parsed.error().text, kTooDeep) << c.depth;
    }
    // Inside a member the object itself is one level.
    std::string object = R"({"type":"call","payload":)" + nested(c.depth - 1) + "}";
    EXPECT_EQ(raw_member(object, "type").has_value(), c.accepted) << c.depth;
    EXPECT_EQ(parse_json(object).has_value(), c.accepted) << c.depth;
  }
  std::string brackets_in_text = "[\"" + std::string(kMaxJsonDepth + 1, '[') + "\\\"{\"]";
  EXPECT_TRUE(parse_json(brackets_in_text)) << brackets_in_text.substr(0, 4);
  EXPECT_EQ(raw_member(R"({"a":")" + std::string(kMaxJsonDepth + 1, '{') + R"("})", "a")->size(), kMaxJsonDepth + 3);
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
