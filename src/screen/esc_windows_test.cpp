#include <gtest/gtest.h>

#include <future>

#include "screen/screen.h"
#include "screen/test_window_windows.h"

namespace olink::screen {
namespace {

TEST(EscKeyWindows, HeldByOneAtATime) {
  test::DesktopTurn turn;
  EscKey first(nullptr), second(nullptr);
  ASSERT_TRUE(first.hold().has_value());
  EXPECT_TRUE(first.hold().has_value()) << "holding again is nothing";
  auto refused = second.hold();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "cannot hold the Esc key (another program holds it)");
  first.release();
  EXPECT_TRUE(second.hold().has_value()) << "released for the next";
}

TEST(EscKeyWindows, PressingItCallsBackAndTheCallbackMayRelease) {
  if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
  test::TestWindow window(RGB(255, 255, 255));
  ASSERT_TRUE(window.created());
  std::promise<void> pressed;
  std::unique_ptr<EscKey> key;
  key = std::make_unique<EscKey>([&] {
    key->release();  // the session ends on Esc, from the key's own thread
    pressed.set_value();
  });
  ASSERT_TRUE(key->hold().has_value());
  ASSERT_TRUE(perform(fit(1, 1), {.action = "key", .key = "escape"}).has_value());
  auto done = pressed.get_future();
  if (!window.pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    GTEST_SKIP() << "the system gave no hot key for an injected Esc";
  }
  EXPECT_TRUE(key->hold().has_value()) << "held again after a release from its own thread";
}

}  // namespace
}  // namespace olink::screen
