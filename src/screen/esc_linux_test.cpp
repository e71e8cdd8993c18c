#include <gtest/gtest.h>

#include <condition_variable>

#include "screen/test_window_linux.h"
#include "testing/display.h"

namespace olink::screen {
namespace {

using test::Received;

// Counts the holder's calls; waits for them without a limit of its own (the test's
// timeout ends a hang).
class Presses {
 public:
  void hit() {
    std::lock_guard lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
};

class EscOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    OLINK_REQUIRE_XVFB();
    xvfb_.emplace();
    window_.emplace(1280, 720);
  }

  static void press_escape() { ASSERT_TRUE(perform(Frame{}, {.action = "key", .key = "escape"})); }

  // Caps Lock or Num Lock toggled through the program's own connection.
  static void toggle(KeySym lock_key) {
    Display* display = XOpenDisplay(nullptr);
    const KeyCode code = XKeysymToKeycode(display, lock_key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
  }

  bool window_got_escape() {
    const std::vector<Received> got = window_->received();
    return std::find(got.begin(), got.end(), Received{.type = KeyPress, .keysym = XK_Escape}) != got.end();
  }

  std::optional<testing::Xvfb> xvfb_;
  std::optional<test::TestWindow> window_;
};

TEST_F(EscOnX, HeldEscReachesTheHolderNotTheWindowWhateverTheLocks) {
  Presses presses;
  EscKey esc([&] { presses.hit(); });
  ASSERT_TRUE(esc.hold());
  ASSERT_TRUE(esc.hold());  // already held: nothing more

  int expected = 0;
  for (KeySym lock_key : std::initializer_list<KeySym>{NoSymbol, XK_Caps_Lock, XK_Num_Lock}) {
    if (lock_key != NoSymbol) toggle(lock_key);
    press_escape();
    ASSERT_FALSE(window_got_escape()) << XKeysymToString(lock_key);
    presses.wait_for(++expected);
    if (lock_key != NoSymbol) toggle(lock_key);
  }

  esc.release();
  window_->clear();
  press_escape();
  EXPECT_TRUE(window_got_escape());
  EXPECT_EQ(presses.count(), expected);
}

TEST_F(EscOnX, AnotherProgramHoldingEscIsAnError) {
  Display* other = XOpenDisplay(nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_Escape), 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EscKey esc([] {});
  const core::Status held = esc.hold();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text, "cannot hold the Esc key (another program holds it)");
  XCloseDisplay(other);
  EXPECT_TRUE(esc.hold());
}

TEST_F(EscOnX, ReleasedFromItsOwnCallback) {
  Presses presses;
  std::optional<EscKey> esc;
  esc.emplace([&] {
    esc->release();
    presses.hit();
  });
  ASSERT_TRUE(esc->hold());
  press_escape();
  presses.wait_for(1);
  window_->clear();
  press_escape();
  EXPECT_TRUE(window_got_escape());
  ASSERT_TRUE(esc->hold());  // held again after a release from the callback
  press_escape();
  presses.wait_for(2);
  esc.reset();
}

}  // namespace
}  // namespace olink::screen
