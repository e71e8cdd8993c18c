#include <gtest/gtest.h>

#include <thread>

#include "screen/xlib_linux.h"
#include "testing/display.h"

namespace olink::screen {
namespace {

using namespace std::chrono_literals;

// Input from a given slave device, driven through XTest's device events, which the
// server posts as that device's. Xvfb's own "Xvfb mouse" is not an XTest device: to the
// watcher its input is what a person's mouse gives.
class Device {
 public:
  explicit Device(std::string_view name) : display_(XOpenDisplay(nullptr)) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use == XISlavePointer && devices[i].name == name)
        device_ = XOpenDevice(display_, devices[i].deviceid);
    }
    XIFreeDeviceInfo(devices);
  }
  ~Device() {
    if (device_ != nullptr) XCloseDevice(display_, device_);
    XCloseDisplay(display_);
  }
  bool found() const { return device_ != nullptr; }
  void move(int x, int y) {
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(display_, device_, False, 0, axes, 2, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
  XDevice* device_ = nullptr;
};

// A second master pointer and keyboard, which bring XTest devices of their own
// ("second XTEST pointer", "second XTEST keyboard").
void add_master(std::string_view name) {
  Display* display = XOpenDisplay(nullptr);
  std::string owned(name);
  XIAnyHierarchyChangeInfo change{};
  change.add.type = XIAddMaster;
  change.add.name = owned.data();
  change.add.send_core = True;
  change.add.enable = True;
  XIChangeHierarchy(display, &change, 1);
  XSync(display, False);
  XCloseDisplay(display);
}

// Waits (without a time limit of its own: the test's timeout ends a hang) until the
// last human input is later than `than`.
core::Time wait_for_human_after(core::Time than) {
  while (Watcher::last_human() <= than) std::this_thread::sleep_for(1ms);
  return Watcher::last_human();
}

const Frame kFrame = fit(1280, 720);

TEST(Watcher, InjectedInputIsNotHumanAnotherDevicesIs) {
  OLINK_REQUIRE_XVFB();
  testing::Xvfb xvfb;
  Device person("Xvfb mouse");
  ASSERT_TRUE(person.found());
  Watcher watcher;
  watcher.start();

  const core::Time before_person = core::Clock::now();
  person.move(10, 10);
  const core::Time first = wait_for_human_after(before_person - 1s);
  EXPECT_GE(first, before_person);

  // The program's own input of every kind; the watcher sees it, in order, before the
  // person's next move.
  ASSERT_TRUE(perform(kFrame, {.action = "click", .x = 100, .y = 100}));
  ASSERT_TRUE(perform(kFrame, {.action = "scroll", .direction = "down"}));
  ASSERT_TRUE(perform(kFrame, {.action = "key", .key = "a", .modifiers = {"shift"}}));
  ASSERT_TRUE(perform(kFrame, {.action = "type", .text = "héllo"}));
  std::this_thread::sleep_for(100ms);  // room for a wrong count to show
  EXPECT_EQ(Watcher::last_human(), first);

  const core::Time before_second = core::Clock::now();
  person.move(20, 30);
  EXPECT_GE(wait_for_human_after(first), before_second);
}

TEST(Watcher, AnXTestDeviceAddedWhileWatchingIsNotHumanEither) {
  OLINK_REQUIRE_XVFB();
  testing::Xvfb xvfb;
  Device person("Xvfb mouse");
  ASSERT_TRUE(person.found());
  Watcher watcher;
  watcher.start();
  add_master("second");
  Device injector("second XTEST pointer");
  ASSERT_TRUE(injector.found());

  const core::Time before = Watcher::last_human();
  person.move(10, 10);
  const core::Time first = wait_for_human_after(before);
  for (int i = 0; i < 20; ++i) injector.move(100 + i, 100);
  std::this_thread::sleep_for(100ms);  // room for a wrong count to show
  EXPECT_EQ(Watcher::last_human(), first);
  person.move(20, 20);
  EXPECT_GT(wait_for_human_after(first), first);
}

TEST(Watcher, StartTwiceStopWithoutStartAndTheTimeSurvivesAStop) {
  OLINK_REQUIRE_XVFB();
  testing::Xvfb xvfb;
  Device person("Xvfb mouse");
  ASSERT_TRUE(person.found());
  Watcher never_started;
  never_started.stop();

  Watcher watcher;
  watcher.start();
  watcher.start();
  const core::Time before = Watcher::last_human();
  person.move(5, 5);
  const core::Time seen = wait_for_human_after(before);
  watcher.stop();
  EXPECT_EQ(Watcher::last_human(), seen);
  watcher.stop();
  // Stopped: a move is not seen; started again, it is.
  person.move(6, 6);
  watcher.start();
  person.move(7, 7);
  EXPECT_GT(wait_for_human_after(seen), seen);
}

TEST(Watcher, DisplayThatGoesAwayEndsWatchingQuietly) {
  OLINK_REQUIRE_XVFB();
  std::optional<testing::Xvfb> xvfb(std::in_place);
  Watcher watcher;
  watcher.start();
  EscKey esc([] {});
  ASSERT_TRUE(esc.hold());
  xvfb->kill();
  xvfb.reset();
  watcher.stop();
  watcher.start();  // no display now: nothing to watch, no error either
  watcher.stop();
  esc.release();
  const core::Status again = esc.hold();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "no screen to hold the Esc key on");
}

}  // namespace
}  // namespace olink::screen
