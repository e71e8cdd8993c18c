// The screen and input gates with a fake screen: the frame of the last screenshot,
// and holding the assistant back once the person touched the computer.
#include "policy/test_fixture.h"

namespace olink::policy {
namespace {

// Screenshots of a 1920×1080 screen sent at 1280×720; input recorded.
class FakeScreen : public Screen {
 public:
  core::Result<screen::Captured> capture() override {
    std::lock_guard<std::mutex> lock(mu);
    if (!capture_error.empty()) return core::fail(capture_error);
    return screen::Captured{.shot = {.image = "AAAA", .width = 1280, .height = 720},
                            .frame = {.real_w = 1920, .real_h = 1080, .w = 1280, .h = 720}};
  }
  core::Status perform(const screen::Frame& frame, const screen::Input& input) override {
    std::lock_guard<std::mutex> lock(mu);
    performed.emplace_back(frame, input);
    if (!perform_error.empty()) return core::fail(perform_error);
    return {};
  }
  core::Time last_human() override {
    std::lock_guard<std::mutex> lock(mu);
    return human;
  }
  void touched_at(core::Time t) {
    std::lock_guard<std::mutex> lock(mu);
    human = t;
  }

  std::mutex mu;
  std::string capture_error, perform_error;
  std::vector<std::pair<screen::Frame, screen::Input>> performed;
  core::Time human{};
};

class ScreenGate : public Gate {
 protected:
  void SetUp() override {
    Gate::SetUp();
    pair(3);
    sessions->start_planned("test", 10min, false, std::nullopt);
    policy = make([this](Options& o) {
      o.session = sessions;
      o.screen = fake;
      o.hold = [this](const core::Context& ctx) {
        holds.push_back(ctx.deadline());
        return true;
      };
    });
  }

  Answer input(const std::string& arguments) { return call(*policy, "input", arguments); }
  Answer capture() { return call(*policy, "screen.capture", "{}"); }
  // The person moves the mouse a moment later.
  void person_moves() {
    clock.advance(1s);
    fake->touched_at(clock.now());
    clock.advance(1s);
  }

  std::shared_ptr<session::Manager> sessions = session::Manager::create({.now = [this] { return clock.now(); }});
  std::shared_ptr<FakeScreen> fake = std::make_shared<FakeScreen>();
  std::vector<std::optional<core::SteadyClock::time_point>> holds;
  std::shared_ptr<Policy> policy;
};

constexpr char kClick[] = R"({"action":"click","x":640,"y":360})";

TEST_F(ScreenGate, InputRightAfterStartAsksForAScreenshot) {
  auto answer = input(kClick);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "take a screenshot first");
  EXPECT_TRUE(fake->performed.empty());
}

TEST_F(ScreenGate, CaptureAnswersTheShotAndLogsItsSize) {
  auto answer = capture();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->dump(), R"({"image":"AAAA","mime":"image/jpeg","width":1280,"height":720})");
  EXPECT_EQ(last_log()["action"], "call");
  EXPECT_EQ(last_log()["tool"], "screen.capture");
  EXPECT_EQ(last_log()["width"], 1280);
  EXPECT_EQ(last_log()["height"], 720);
}

TEST_F(ScreenGate, AFailedCaptureIsRefused) {
  fake->capture_error = "cannot read the screen (XShmGetImage failed)";
  auto answer = capture();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "cannot read the screen (XShmGetImage failed)");
  EXPECT_EQ(last_log()["action"], "refused");
  EXPECT_EQ(last_log()["tool"], "screen.capture");
  EXPECT_EQ(last_log()["reason"], "cannot read the screen (XShmGetImage failed)");
}

TEST_F(ScreenGate, InputAfterAScreenshotActsInItsFrame) {
  ASSERT_TRUE(capture());
  auto answer = input(kClick);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->dump(), R"({"did":"click"})");
  ASSERT_EQ(fake->performed.size(), 1u);
  const auto& [frame, action] = fake->performed[0];
  EXPECT_EQ(frame.real_w, 1920);
  EXPECT_EQ(frame.w, 1280);
  EXPECT_EQ(action.action, "click");
  EXPECT_EQ(action.x, 640);
  EXPECT_EQ(action.y, 360);
  EXPECT_EQ(last_log()["action"], "call");
  EXPECT_EQ(last_log()["tool"], "input");
}

TEST_F(ScreenGate, TheLogCountsTypedCharactersAndNamesKeysButNeverTheText) {
  ASSERT_TRUE(capture());
  ASSERT_TRUE(input(R"({"action":"type","text":"grüße"})"));
  EXPECT_EQ(last_log()["characters"], 5);
  EXPECT_EQ(last_log().dump().find("grüße"), std::string::npos);
  ASSERT_TRUE(input(R"({"action":"key","key":"enter","modifiers":["ctrl"]})"));
  EXPECT_EQ(last_log()["key"], "enter");
}

TEST_F(ScreenGate, ThePersonsInputHoldsTheAssistantUntilTheNextScreenshot) {
  ASSERT_TRUE(capture());
  person_moves();
  auto start = core::SteadyClock::now();
  auto answer = input(kClick);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(held_error()));
  EXPECT_EQ(answer.error().text,
            "the person is using the computer: screen control paused for them; if they pressed Continue, take a new "
            "screenshot before the next step, otherwise ask them to press Continue on the orb when they are done");
  EXPECT_TRUE(fake->performed.empty());
  auto entries = log();
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ(entries.back()["action"], "paused");
  EXPECT_EQ(entries.back()["tool"], "input");
  EXPECT_EQ(entries.back()["reason"], "the person is using the computer");

  ASSERT_EQ(holds.size(), 1u);
  ASSERT_TRUE(holds[0].has_value()) << "the hold's context has a deadline";
  EXPECT_GE(*holds[0] - start, 45s);
  EXPECT_LE(*holds[0] - core::SteadyClock::now(), 45s);

  answer = input(kClick);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "take a screenshot first");
  ASSERT_TRUE(capture());
  EXPECT_TRUE(input(kClick)) << "a new screenshot lets the assistant go on";
}

TEST_F(ScreenGate, OnlyThePersonsInputAfterTheLastActionHolds) {
  ASSERT_TRUE(capture());
  clock.advance(1s);
  ASSERT_TRUE(input(kClick));
  fake->touched_at(clock.now() - 500ms);  // before that click
  clock.advance(1s);
  EXPECT_TRUE(input(kClick));
  person_moves();
  auto answer = input(kClick);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(held_error()));
}

TEST_F(ScreenGate, WithoutAHoldTheRefusalStillComes) {
  policy = make([this](Options& o) {
    o.session = sessions;
    o.screen = fake;
  });
  ASSERT_TRUE(capture());
  person_moves();
  auto answer = input(kClick);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(held_error()));
}

TEST_F(ScreenGate, TheActionIsCheckedBeforeAnythingElse) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"action":"click"})", "give x and y on the latest screenshot"},
           Case{R"({"action":"click","x":0})", "give x and y on the latest screenshot"},
           Case{R"({"action":"dance"})", R"("dance" is not something Orvane can do with the mouse or keyboard)"},
           Case{R"({"action":"scroll","direction":"left"})", "scroll direction is up or down"},
       }) {
    auto answer = input(c.arguments);  // no screenshot yet: the check comes first
    ASSERT_FALSE(answer) << c.arguments;
    EXPECT_EQ(answer.error().text, c.error) << c.arguments;
  }
  ASSERT_TRUE(capture());
  EXPECT_TRUE(input(R"({"action":"click","x":0,"y":0})")) << "a point at zero is a point";
  EXPECT_TRUE(input(R"({"action":"scroll","direction":"down"})")) << "a scroll needs no point";
  EXPECT_TRUE(fake->performed.back().first.w != 0);
  EXPECT_FALSE(fake->performed.back().second.x.has_value());
}

TEST_F(ScreenGate, AFailedActionIsRefusedWithTheAction) {
  ASSERT_TRUE(capture());
  fake->perform_error = "the point (9000, 1) is outside the screenshot (1280×720): take a new one";
  auto answer = input(R"({"action":"move","x":9000,"y":1})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, fake->perform_error);
  EXPECT_EQ(last_log()["action"], "refused");
  EXPECT_EQ(last_log()["tool"], "input");
  EXPECT_EQ(last_log()["reason"], fake->perform_error);
}

TEST_F(ScreenGate, ArgumentsOfTheWrongTypeAreInvalid) {
  auto answer = input(R"({"action":"click","x":"10","y":2})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "invalid arguments");
}

TEST_F(Gate, WithoutAScreenTheScreenToolsAreNotAvailable) {
  pair(3);
  auto sessions = session::Manager::create({});
  sessions->start_planned("test", 10min, false, std::nullopt);
  auto policy = make([&](Options& o) { o.session = sessions; });
  for (const char* tool : {"screen.capture", "input"}) {
    auto answer = call(*policy, tool, kClick);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "screen control is not available on this computer yet") << tool;
  }
}

}  // namespace
}  // namespace olink::policy
