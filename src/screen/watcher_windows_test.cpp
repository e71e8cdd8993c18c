#include <gtest/gtest.h>

#include "screen/events_windows.h"
#include "screen/screen.h"
#include "screen/test_window_windows.h"

namespace olink::screen {
namespace {

TEST(HumanEvent, NeitherInjectedNorMarked) {
  EXPECT_TRUE(is_human_event(false, 0));
  EXPECT_TRUE(is_human_event(false, kInjectionMarker + 1));
  EXPECT_FALSE(is_human_event(false, kInjectionMarker)) << "ours, even when not flagged";
  EXPECT_FALSE(is_human_event(true, 0)) << "another program's";
  EXPECT_FALSE(is_human_event(true, kInjectionMarker));
}

TEST(WatcherWindows, StartsAndStopsInTurn) {
  Watcher watcher;
  watcher.stop();  // nothing without a start
  for (int round = 0; round < 3; ++round) {
    watcher.start();
    watcher.start();  // already watching
    watcher.stop();
  }
}

// Only the person's input counts; what this program sends never does. The hooks see
// injected events under Wine as on Windows, flagged as such.
TEST(WatcherWindows, TheProgramsOwnInputIsNotHuman) {
  if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
  test::TestWindow window(RGB(255, 255, 255));
  ASSERT_TRUE(window.created());
  Watcher watcher;
  watcher.start();
  const core::Time before = Watcher::last_human();
  const Frame frame = fit(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  ASSERT_TRUE(perform(frame, {.action = "click", .x = 20, .y = 20}).has_value());
  ASSERT_TRUE(perform(frame, {.action = "type", .text = "ok"}).has_value());
  ASSERT_TRUE(window.wait_for(WM_CHAR));
  watcher.stop();
  EXPECT_EQ(Watcher::last_human(), before);
}

}  // namespace
}  // namespace olink::screen
