#include <gtest/gtest.h>

#include "screen/internal.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

struct CheckCase {
  Input input;
  std::string error;  // empty: accepted
};

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(Check, FirstFailureInOrder) {
  const CheckCase cases[] = {
      {{.action = "drag"}, R"("drag" is not something Orvane can do with the mouse or keyboard)"},
      {{.action = "Click", .x = 1, .y = 1}, R"("Click" is not something Orvane can do with the mouse or keyboard)"},
      {{.action = "say \"hi\"\n"}, R"("say \"hi\"\n" is not something Orvane can do with the mouse or keyboard)"},
      {{.action = "click", .x = 5}, "give x and y on the latest screenshot"},
      {{.action = "double_click", .y = 5}, "give x and y on the latest screenshot"},
      {{.action = "right_click"}, "give x and y on the latest screenshot"},
      {{.action = "move", .x = 1, .y = 2}, ""},
      {{.action = "click", .x = 1, .y = 2, .text = "ignored"}, ""},
      {{.action = "key", .key = " Enter "}, ""},
      {{.action = "key", .key = "F5"}, ""},
      {{.action = "key", .key = "F05"}, R"(unknown key "F05")"},
      {{.action = "key", .key = "f13"}, R"(unknown key "f13")"},
      {{.action = "key", .key = "a", .modifiers = {"Ctrl", "shift"}}, ""},
      {{.action = "key", .key = "a", .modifiers = {"ctrl", "Hyper"}}, R"(unknown modifier "Hyper")"},
      {{.action = "key", .key = "nope", .modifiers = {"hyper"}}, R"(unknown key "nope")"},
      {{.action = "type", .text = ""}, "type takes 1 to 2000 characters"},
      {{.action = "type", .text = repeated("a", 2001)}, "type takes 1 to 2000 characters"},
      {{.action = "type", .text = repeated("a", 2000)}, ""},
      {{.action = "type", .text = repeated("😀", 2000)}, ""},
      {{.action = "type", .text = repeated("😀", 2001)}, "type takes 1 to 2000 characters"},
      {{.action = "scroll", .direction = "Up"}, "scroll direction is up or down"},
      {{.action = "scroll", .direction = ""}, "scroll direction is up or down"},
      {{.action = "scroll", .direction = "down"}, ""},
  };
  for (const CheckCase& c : cases) {
    const core::Status status = check(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.input.action << ": " << status.error().text;
    } else {
      ASSERT_FALSE(status) << c.input.action;
      EXPECT_EQ(status.error().text, c.error);
    }
  }
}

struct KeyCase {
  std::string_view name;
  std::optional<int> code;
};

TEST(KeyCode, NamesLettersDigitsAndFunctionKeys) {
  const KeyCase cases[] = {{"enter", 13},
                           {" Enter ", 13},
                           {"TAB", 9},
                           {"escape", 27},
                           {"backspace", 8},
                           {"delete", 46},
                           {"arrowup", 38},
                           {"arrowdown", 40},
                           {"arrowleft", 37},
                           {"arrowright", 39},
                           {"home", 36},
                           {"end", 35},
                           {"pageup", 33},
                           {"pagedown", 34},
                           {"space", 32},
                           {"a", 65},
                           {"Z", 90},
                           {"0", 48},
                           {"9", 57},
                           {"f1", 112},
                           {"F12", 123},
                           {"f0", std::nullopt},
                           {"f13", std::nullopt},
                           {"F05", std::nullopt},
                           {"ab", std::nullopt},
                           {"", std::nullopt},
                           {"é", std::nullopt},
                           {"f1x", std::nullopt}};
  for (const KeyCase& c : cases) EXPECT_EQ(key_code(c.name), c.code) << c.name;
}

TEST(ModifierCode, LowerCasedNames) {
  const KeyCase cases[] = {{"ctrl", 17},           {"Control", 17},
                           {"SHIFT", 16},          {"alt", 18},
                           {"option", 18},         {"win", 91},
                           {"meta", 91},           {"cmd", 91},
                           {"command", 91},        {"hyper", std::nullopt},
                           {" ctrl", std::nullopt}};
  for (const KeyCase& c : cases) EXPECT_EQ(modifier_code(c.name), c.code) << c.name;
}

}  // namespace
}  // namespace olink::screen
