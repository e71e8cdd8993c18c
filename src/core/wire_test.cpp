#include "core/wire.h"

#include <gtest/gtest.h>

namespace olink::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(ToWire, EscapesAndSanitises) {
  struct Case {
    json in;
    std::string want;
  } cases[] = {
      {json{{"a", "<b> & c"}}, R"({"a":"\u003cb\u003e \u0026 c"})"},
      {json{{"s", "line\xe2\x80\xa8para\xe2\x80\xa9"}}, R"({"s":"line\u2028para\u2029"})"},
      {json{{"s", "bad\xff!"}}, "{\"s\":\"bad\xef\xbf\xbd!\"}"},
      {json{{"s", "tab\tnl\nq\"bs\\"}}, R"({"s":"tab\tnl\nq\"bs\\"})"},
      {json{{"s", "\x1b"}}, R"({"s":"\u001b"})"},
      {json{{"s", "caf\xc3\xa9"}}, "{\"s\":\"caf\xc3\xa9\"}"},
      {json{{"tool", "x"}, {"approved", true}, {"at", "t"}, {"action", "call"}},
       R"({"action":"call","approved":true,"at":"t","tool":"x"})"},
      {json{{"B", 1}, {"a", 2}, {"_", 3}}, R"({"B":1,"_":3,"a":2})"},  // byte order
      {json::array(), "[]"},
      {json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_wire(c.in), c.want);
}

TEST(ToWire, KeepsDeclaredOrder) {
  ordered_json record;
  record["z"] = 1;
  record["a"] = "<";
  EXPECT_EQ(to_wire(record), R"({"z":1,"a":"\u003c"})");
}

TEST(ToWire, IndentsWithTwoSpacesAndNoFinalNewline) {
  ordered_json record;
  record["server"] = "https://x";
  record["folders"] = ordered_json::array({"/a"});
  record["empty"] = ordered_json::array();
  EXPECT_EQ(to_wire_indented(record),
            "{\n  \"server\": \"https://x\",\n  \"folders\": [\n    \"/a\"\n  ],\n  \"empty\": []\n}");
}

}  // namespace
}  // namespace olink::core
