#include <gtest/gtest.h>

#include <algorithm>

#include "core/utf8.h"
#include "screen/test_window_linux.h"
#include "testing/display.h"

namespace olink::screen {
namespace {

using test::Received;

class InputOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    OLINK_REQUIRE_XVFB();
    xvfb_.emplace(testing::Xvfb::Options{.width = 1920, .height = 1080});
    window_.emplace(1920, 1080);
  }

  std::vector<Received> received(int type) {
    std::vector<Received> all = window_->received(), of_type;
    std::copy_if(all.begin(), all.end(), std::back_inserter(of_type),
                 [type](const Received& r) { return r.type == type; });
    return of_type;
  }

  // The keymap as the server has it now.
  static std::vector<KeySym> keymap() {
    Display* display = XOpenDisplay(nullptr);
    int first = 0, last = 0, per_key = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &per_key);
    std::vector<KeySym> copy(map, map + (last - first + 1) * per_key);
    XFree(map);
    XCloseDisplay(display);
    return copy;
  }

  std::optional<testing::Xvfb> xvfb_;
  std::optional<test::TestWindow> window_;
  const Frame frame_ = fit(1920, 1080);  // 1280×720 sent for 1920×1080
};

struct ClickCase {
  std::string action;
  std::int64_t x, y;
  unsigned button;
  int presses;
  int real_x, real_y;
};

TEST_F(InputOnX, ClicksLandOnThePixelThePointNames) {
  const ClickCase cases[] = {
      {"click", 100, 50, 1, 1, 150, 75},
      {"double_click", 0, 0, 1, 2, 0, 0},
      {"right_click", 1279, 719, 3, 1, 1919, 1079},
      {"click", 640, 360, 1, 1, 960, 540},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.action + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    window_->clear();
    const core::Status done = perform(frame_, {.action = c.action, .x = c.x, .y = c.y});
    ASSERT_TRUE(done) << done.error().text;
    std::vector<Received> expected;
    for (int press = 0; press < c.presses; ++press) {
      expected.push_back({.type = ButtonPress, .button = c.button, .x = c.real_x, .y = c.real_y});
      expected.push_back({.type = ButtonRelease, .button = c.button, .x = c.real_x, .y = c.real_y});
    }
    std::vector<Received> all = window_->received();
    std::vector<Received> in_order;
    std::copy_if(all.begin(), all.end(), std::back_inserter(in_order),
                 [](const Received& r) { return r.type == ButtonPress || r.type == ButtonRelease; });
    EXPECT_EQ(in_order, expected);
  }
}

TEST_F(InputOnX, MoveOnlyMovesThePointer) {
  ASSERT_TRUE(perform(frame_, {.action = "move", .x = 200, .y = 100}));
  const std::vector<Received> all = window_->received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (Received{.type = MotionNotify, .x = 300, .y = 150}));
  EXPECT_TRUE(received(ButtonPress).empty());
}

TEST_F(InputOnX, WheelIsThreeStepsOfButtonFourOrFive) {
  for (const auto& [direction, button] : {std::pair{"up", 4u}, std::pair{"down", 5u}}) {
    window_->clear();
    ASSERT_TRUE(perform(frame_, {.action = "scroll", .direction = direction}));
    std::vector<Received> expected;
    for (int step = 0; step < 3; ++step) {
      expected.push_back({.type = ButtonPress, .button = button});
      expected.push_back({.type = ButtonRelease, .button = button});
    }
    std::vector<Received> got = window_->received();
    for (Received& r : got) r.x = r.y = 0;  // wherever the pointer is
    std::erase_if(got, [](const Received& r) { return r.type == MotionNotify; });
    EXPECT_EQ(got, expected) << direction;
  }
}

std::vector<Received> keys(std::initializer_list<std::pair<int, KeySym>> events) {
  std::vector<Received> out;
  for (const auto& [type, keysym] : events) out.push_back({.type = type, .keysym = keysym});
  return out;
}

struct KeyCase {
  Input input;
  std::vector<Received> expected;
};

TEST_F(InputOnX, KeysWithModifiersInOrder) {
  const KeyCase cases[] = {
      {{.action = "key", .key = "a", .modifiers = {"Ctrl", "shift"}},
       keys({{KeyPress, XK_Control_L},
             {KeyPress, XK_Shift_L},
             {KeyPress, XK_A},
             {KeyRelease, XK_A},
             {KeyRelease, XK_Shift_L},
             {KeyRelease, XK_Control_L}})},
      {{.action = "key", .key = " Enter "}, keys({{KeyPress, XK_Return}, {KeyRelease, XK_Return}})},
      {{.action = "key", .key = "F5", .modifiers = {"alt"}},
       keys({{KeyPress, XK_Alt_L}, {KeyPress, XK_F5}, {KeyRelease, XK_F5}, {KeyRelease, XK_Alt_L}})},
      {{.action = "key", .key = "arrowleft", .modifiers = {"win"}},
       keys({{KeyPress, XK_Super_L}, {KeyPress, XK_Left}, {KeyRelease, XK_Left}, {KeyRelease, XK_Super_L}})},
      {{.action = "key", .key = "7"}, keys({{KeyPress, XK_7}, {KeyRelease, XK_7}})},
  };
  for (const KeyCase& c : cases) {
    window_->clear();
    const core::Status done = perform(frame_, c.input);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(window_->received(), c.expected) << c.input.key;
  }
}

// What a key press types: Latin-1 keysyms are their characters, Unicode keysyms carry
// theirs, Return and Tab are a line end and a tab.
char32_t rune_of(KeySym keysym) {
  if (keysym == XK_Return) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if (keysym >= 0x01000000) return static_cast<char32_t>(keysym - 0x01000000);
  return static_cast<char32_t>(keysym);
}

// The characters typed: key presses other than Shift's.
std::u32string typed(const std::vector<Received>& events) {
  std::u32string text;
  for (const Received& r : events) {
    if (r.type == KeyPress && !IsModifierKey(r.keysym)) text += rune_of(r.keysym);
  }
  return text;
}

std::size_t releases(const std::vector<Received>& events) {
  return std::count_if(events.begin(), events.end(),
                       [](const Received& r) { return r.type == KeyRelease && !IsModifierKey(r.keysym); });
}

std::u32string runes_of(std::string_view text) {
  std::u32string runes;
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Rune rune = core::decode_rune(text, pos);
    runes += rune.value;
    pos += rune.width;
  }
  return runes;
}

TEST_F(InputOnX, TypedTextArrivesAsThoseCharactersAndTheKeymapIsRestored) {
  const std::vector<KeySym> before = keymap();
  const std::string texts[] = {
      "é ß € 😀 Zoë\nnaïve\t100%",
      "The Quick Brown Fox Jumps Over The Lazy Dog 0123456789 !@#$%^&*()_+{}|:\"<>?~`-=[]\\;',./",
      "mixed: Ärger über Öl, ½ € and ✓ done",
  };
  for (const std::string& text : texts) {
    window_->clear();
    const core::Status done = perform(frame_, {.action = "type", .text = text});
    ASSERT_TRUE(done) << done.error().text;
    const std::vector<Received> got = window_->received();
    EXPECT_EQ(typed(got), runes_of(text)) << text;
    EXPECT_EQ(releases(got), runes_of(text).size()) << text;
    EXPECT_EQ(keymap(), before) << text;
  }
}

// 2,000 emoji of `kinds` different ones, in runs of `run` alike.
std::string emoji_text(int kinds, int run, std::u32string* runes) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const char32_t emoji = U'\U0001F600' + (i / run * 7) % kinds;
    core::append_utf8(text, emoji);
    *runes += emoji;
  }
  return text;
}

std::size_t first_difference(const std::u32string& a, const std::u32string& b) {
  return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

TEST_F(InputOnX, TwoThousandCharactersOutsideTheBasicPlane) {
  const std::vector<KeySym> before = keymap();
  // As many kinds as Xvfb's keymap has spare keys or fewer: every character is typed
  // with its own key, bound for the whole text.
  std::u32string expected;
  const core::Status done = perform(frame_, {.action = "type", .text = emoji_text(16, 1, &expected)});
  ASSERT_TRUE(done) << done.error().text;
  std::vector<Received> got = window_->received();
  EXPECT_EQ(releases(got), 2000u);
  const std::u32string text = typed(got);
  EXPECT_TRUE(text == expected) << "first difference at " << first_difference(text, expected);
  EXPECT_EQ(keymap(), before);

  // More kinds than spare keys: the keys are bound again between runs of the text, and
  // every character is still sent.
  window_->clear();
  std::u32string many;
  ASSERT_TRUE(perform(frame_, {.action = "type", .text = emoji_text(40, 50, &many)}));
  got = window_->received();
  EXPECT_EQ(releases(got), 2000u);
  EXPECT_EQ(keymap(), before);
}

TEST_F(InputOnX, NothingIsSentForARefusedAction) {
  const core::Status outside = perform(frame_, {.action = "click", .x = 1280, .y = 0});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text, "the point (1280, 0) is outside the screenshot (1280×720): take a new one");
  const core::Status no_frame = perform(Frame{}, {.action = "move", .x = 1, .y = 1});
  ASSERT_FALSE(no_frame);
  EXPECT_EQ(no_frame.error().text, "the point (1, 1) is outside the screenshot (0×0): take a new one");
  const core::Status drag = perform(frame_, {.action = "drag", .x = 1, .y = 1});
  ASSERT_FALSE(drag);
  EXPECT_EQ(drag.error().text, R"("drag" is not something Orvane can do with the mouse or keyboard)");
  EXPECT_TRUE(window_->received().empty());
}

TEST(Input, ServerWithoutXTestIsAClearError) {
  OLINK_REQUIRE_XVFB();
  testing::Xvfb xvfb({.extra_args = {"-extension", "XTEST"}});
  const core::Status done = perform(fit(1280, 720), {.action = "click", .x = 1, .y = 1});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "cannot send the input (the X server has no XTEST extension)");
}

}  // namespace
}  // namespace olink::screen
