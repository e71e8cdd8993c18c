#include <gtest/gtest.h>

#include <algorithm>

#include "screen/events_windows.h"
#include "screen/screen.h"
#include "screen/test_window_windows.h"

namespace olink::screen {
namespace {

struct KeyStroke {
  WORD key;
  bool up;
  bool operator==(const KeyStroke&) const = default;
};

std::vector<KeyStroke> strokes(const std::vector<INPUT>& events) {
  std::vector<KeyStroke> out;
  for (const INPUT& event : events) out.push_back({event.ki.wVk, (event.ki.dwFlags & KEYEVENTF_KEYUP) != 0});
  return out;
}

void expect_marked(const std::vector<INPUT>& events) {
  for (const INPUT& event : events) {
    const ULONG_PTR extra = event.type == INPUT_MOUSE ? event.mi.dwExtraInfo : event.ki.dwExtraInfo;
    EXPECT_EQ(extra, kInjectionMarker);
  }
}

TEST(InputEvents, RecordsAreTheSystemsOwnSize) { EXPECT_EQ(sizeof(INPUT), 40u); }

TEST(InputEvents, ModifiersWrapTheKeyInOrder) {
  const std::vector<INPUT> events = key_events(*key_code("a"), {*modifier_code("ctrl"), *modifier_code("shift")});
  const std::vector<KeyStroke> expected = {{17, false}, {16, false}, {'A', false}, {'A', true}, {16, true}, {17, true}};
  EXPECT_EQ(strokes(events), expected);
  for (const INPUT& event : events) {
    EXPECT_EQ(event.type, INPUT_KEYBOARD);
    EXPECT_EQ(event.ki.wScan, 0);
    EXPECT_EQ(event.ki.dwFlags & ~KEYEVENTF_KEYUP, 0u) << "no other flag, no extended key";
  }
  expect_marked(events);
}

TEST(InputEvents, TextAsUtf16UnitsBeyondTheBasicPlaneToo) {
  const std::vector<INPUT> events = text_events("a€😀");
  const std::vector<WORD> units = {u'a', u'a', 0x20ac, 0x20ac, 0xd83d, 0xd83d, 0xde00, 0xde00};
  ASSERT_EQ(events.size(), units.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].ki.wVk, 0);
    EXPECT_EQ(events[i].ki.wScan, units[i]) << i;
    EXPECT_EQ(events[i].ki.dwFlags, i % 2 == 0 ? KEYEVENTF_UNICODE : KEYEVENTF_UNICODE | KEYEVENTF_KEYUP) << i;
  }
  expect_marked(events);
}

TEST(InputEvents, TheLongestTextOutsideTheBasicPlane) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "😀";
  ASSERT_TRUE(check({.action = "type", .text = text}).has_value());
  EXPECT_EQ(text_events(text).size(), 8000u);
}

TEST(InputEvents, NothingToSendIsNothingSent) { EXPECT_TRUE(send({}).has_value()); }

TEST(InputEvents, APointOutsideTheShotSendsNothing) {
  auto done = perform(Frame{.real_w = 1920, .real_h = 1080, .w = 1280, .h = 720}, {.action = "click", .x = 1280, .y = 0});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "the point (1280, 0) is outside the screenshot (1280×720): take a new one");
}

// The actions reach a window of this program, under Wine through the X server.
class InputOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
    window_ = std::make_unique<test::TestWindow>(RGB(255, 255, 255));
    ASSERT_TRUE(window_->created());
    frame_ = fit(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  }
  std::unique_ptr<test::TestWindow> window_;
  Frame frame_;
};

TEST_F(InputOnScreen, ClickLandsWhereTheShotShowsThePoint) {
  ASSERT_TRUE(perform(frame_, {.action = "click", .x = frame_.w / 4, .y = frame_.h / 2}).has_value());
  ASSERT_TRUE(window_->wait_for(WM_LBUTTONUP));
  const auto [x, y] = *frame_.point(frame_.w / 4, frame_.h / 2);
  const auto& received = window_->received();
  const auto down = std::find_if(received.begin(), received.end(),
                                 [](const test::Received& r) { return r.message == WM_LBUTTONDOWN; });
  ASSERT_NE(down, received.end());
  EXPECT_NEAR(down->x, x, 2);
  EXPECT_NEAR(down->y, y, 2);
}

TEST_F(InputOnScreen, DoubleAndRightClicksPressTheirButtons) {
  ASSERT_TRUE(perform(frame_, {.action = "double_click", .x = 10, .y = 10}).has_value());
  ASSERT_TRUE(perform(frame_, {.action = "right_click", .x = 10, .y = 10}).has_value());
  ASSERT_TRUE(window_->wait_for(WM_RBUTTONUP));
  int left = 0;
  for (const test::Received& r : window_->received()) left += r.message == WM_LBUTTONDOWN || r.message == WM_LBUTTONDBLCLK;
  EXPECT_EQ(left, 2);
}

TEST_F(InputOnScreen, TypedTextArrivesAsCharacters) {
  ASSERT_TRUE(perform(frame_, {.action = "click", .x = 10, .y = 10}).has_value());  // focus
  ASSERT_TRUE(perform(frame_, {.action = "type", .text = "Hé!"}).has_value());
  window_->pump_until([&] { return window_->typed().size() >= 3; });
  EXPECT_EQ(window_->typed(), L"Hé!");
}

TEST_F(InputOnScreen, KeysWithModifiers) {
  ASSERT_TRUE(perform(frame_, {.action = "click", .x = 10, .y = 10}).has_value());
  ASSERT_TRUE(perform(frame_, {.action = "key", .key = " Enter ", .modifiers = {"Shift"}}).has_value());
  ASSERT_TRUE(window_->wait_for(WM_KEYUP));
  std::vector<WPARAM> down;
  for (const test::Received& r : window_->received()) {
    if (r.message == WM_KEYDOWN) down.push_back(r.wparam);
  }
  EXPECT_EQ(down, (std::vector<WPARAM>{VK_SHIFT, VK_RETURN}));
}

TEST_F(InputOnScreen, ScrollTurnsTheWheelThreeSteps) {
  ASSERT_TRUE(perform(frame_, {.action = "move", .x = 10, .y = 10}).has_value());
  ASSERT_TRUE(perform(frame_, {.action = "scroll", .direction = "down"}).has_value());
  ASSERT_TRUE(window_->wait_for(WM_MOUSEWHEEL));
  for (const test::Received& r : window_->received()) {
    if (r.message == WM_MOUSEWHEEL) {
      EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(r.wparam), -3 * WHEEL_DELTA);
    }
  }
}

}  // namespace
}  // namespace olink::screen
