#include "presence/screen_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olink::presence {
namespace {

TEST(PressesEscape, OnlyTheKeyActionWithEscape) {
  struct Case {
    std::string action, key;
    bool escape;
  };
  const Case cases[] = {
      {"key", "escape", true},   {"key", " Escape ", true}, {"key", "ESCAPE", true},
      {"key", "esc", false},     {"key", "enter", false},   {"type", "escape", false},
      {"click", "escape", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presses_escape({.action = c.action, .key = c.key}), c.escape) << c.action << " " << c.key;
  }
}

// The order of what the gate and the screen are asked to do, while a session's work
// holds Esc.
class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = std::make_unique<EscGate>(EscGateOptions{
        .hold = [this] { calls.push_back("hold"); },
        .release = [this] { calls.push_back("release"); },
    });
    control = std::make_unique<ScreenControl>(
        *gate, ScreenControl::Actions{.perform = [this](const screen::Frame&, const screen::Input& input) {
          calls.push_back("perform " + input.key);
          return core::Status{};
        }});
    gate->started();
    gate->begin(true);
    calls.clear();
  }

  std::vector<std::string> calls;
  std::unique_ptr<EscGate> gate;
  std::unique_ptr<ScreenControl> control;
};

TEST_F(Control, TheAssistantsEscapeIsSentWithEscLetGo) {
  ASSERT_TRUE(control->perform({}, {.action = "key", .key = "Escape"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"release", "perform Escape", "hold"}));
  EXPECT_TRUE(gate->held());
}

TEST_F(Control, OtherInputLeavesEscHeld) {
  ASSERT_TRUE(control->perform({}, {.action = "key", .key = "enter"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"perform enter"}));
}

TEST_F(Control, AFailedEscapeStillTakesEscBack) {
  control = std::make_unique<ScreenControl>(*gate, ScreenControl::Actions{
                                                       .perform = [](const screen::Frame&, const screen::Input&) -> core::Status {
                                                         return core::fail("no display");
                                                       }});
  auto sent = control->perform({}, {.action = "key", .key = "escape"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "no display");
  EXPECT_EQ(calls, (std::vector<std::string>{"release", "hold"}));
}

}  // namespace
}  // namespace olink::presence
