#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "core/quote.h"
#include "core/text.h"
#include "core/utf8.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

struct Named {
  std::string_view name;
  int code;
};

constexpr std::array<std::string_view, 7> kActions = {"click", "double_click", "right_click", "move",
                                                      "type",  "key",          "scroll"};
constexpr std::array<Named, 14> kKeys = {{{"enter", 13},
                                          {"tab", 9},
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
                                          {"space", 32}}};
constexpr std::array<Named, 9> kModifiers = {{{"ctrl", 17},
                                              {"control", 17},
                                              {"shift", 16},
                                              {"alt", 18},
                                              {"option", 18},
                                              {"win", 91},
                                              {"meta", 91},
                                              {"cmd", 91},
                                              {"command", 91}}};
constexpr std::size_t kMaxTyped = 2000;
constexpr int kFirstFunctionKey = 111;  // F1 is 112

template <std::size_t N>
std::optional<int> lookup(const std::array<Named, N>& table, std::string_view name) {
  for (const Named& entry : table) {
    if (entry.name == name) return entry.code;
  }
  return std::nullopt;
}

// "f1" to "f12", no leading zeros.
std::optional<int> function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f' || name[1] == '0') return std::nullopt;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size() || number < 1 || number > 12) return std::nullopt;
  return kFirstFunctionKey + number;
}

bool needs_point(std::string_view action) {
  return action == "click" || action == "double_click" || action == "right_click" || action == "move";
}

core::Status check_key(const Input& input) {
  if (!key_code(input.key)) return core::fail("unknown key " + core::quote(input.key));
  for (const std::string& modifier : input.modifiers) {
    if (!modifier_code(core::lower(modifier))) return core::fail("unknown modifier " + core::quote(modifier));
  }
  return {};
}

}  // namespace

std::optional<int> key_code(std::string_view name) {
  const std::string key = core::lower(core::trim(name));
  if (auto code = lookup(kKeys, key)) return code;
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return key[0] - 'a' + 'A';
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return key[0];
  return function_key(key);
}

std::optional<int> modifier_code(std::string_view name) { return lookup(kModifiers, core::lower(name)); }

core::Status check(const Input& input) {
  const std::string_view action = input.action;
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
    return core::fail(core::quote(input.action) + " is not something Orvane can do with the mouse or keyboard");
  }
  if (action == "key") return check_key(input);
  if (action == "type") {
    const std::size_t runes = core::rune_count(input.text);
    if (runes < 1 || runes > kMaxTyped) return core::fail("type takes 1 to 2000 characters");
  }
  if (action == "scroll" && input.direction != "up" && input.direction != "down") {
    return core::fail("scroll direction is up or down");
  }
  if (needs_point(action) && (!input.x || !input.y)) return core::fail("give x and y on the latest screenshot");
  return {};
}

}  // namespace olink::screen
