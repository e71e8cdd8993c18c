#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "live/live.h"

namespace olink::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr auto kPatience = 20s;  // a bound on waits that only a broken stream reaches

// Everything the streams do, in order, with ticks the test grants one at a time.
class Recorder {
 public:
  // Messages, Watched calls ("watched:true"/"watched:false") and the states asked.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(events_, {});
  }
  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }

  // A stream's wait: counts it, then waits for a granted tick.
  bool tick(const core::Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    int mine = ++waits_;
    cv_.notify_all();
    return core::wait(ctx, lock, cv_, [&] { return granted_ >= mine; });
  }
  // Waits until the streams reached their `n`-th wait in all.
  bool reached(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return waits_ >= n; });
  }
  void grant() {
    std::lock_guard<std::mutex> lock(mu_);
    ++granted_;
    cv_.notify_all();
  }
  // Waits until `event` was recorded `times` times.
  bool saw(const std::string& event, int times = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  int waits_ = 0;
  int granted_ = 0;
};

std::string describe(const ordered_json& message) {
  if (message["type"] == "frame") return "frame:" + message["image"].get<std::string>();
  return "watching:" + message["state"].get<std::string>();
}

class Stream : public ::testing::Test {
 protected:
  Stream() {
    streamer = std::make_unique<Streamer>(StreamerOptions{
        .capture = [this]() -> core::Result<screen::Shot> {
          std::lock_guard<std::mutex> lock(mu);
          if (broken_screen) return core::fail("cannot read the screen (XShmGetImage failed)");
          return screen::Shot{.image = "pic" + std::to_string(++pictures), .width = 1280, .height = 720};
        },
        .allowed = [this] {
          std::lock_guard<std::mutex> lock(mu);
          return allowed;
        },
        .watched = [this](bool on) { rec.record(on ? "watched:true" : "watched:false"); },
        .tick = [this](const core::Context& ctx) { return rec.tick(ctx); },
    });
  }

  relay::Send sender() {
    return [this](const ordered_json& message) -> core::Status {
      std::lock_guard<std::mutex> lock(mu);
      if (sends_left == 0) return core::fail("the connection is closed");
      if (sends_left > 0) --sends_left;
      rec.record(describe(message));
      return {};
    };
  }
  void break_screen(bool broken) {
    std::lock_guard<std::mutex> lock(mu);
    broken_screen = broken;
  }
  void allow(std::string state) {
    std::lock_guard<std::mutex> lock(mu);
    allowed = std::move(state);
  }
  // Lets the stream take one more round and waits until it waits again.
  void round(int& waits) {
    rec.grant();
    ASSERT_TRUE(rec.reached(++waits));
  }
  // Stops every stream and waits for their threads.
  void finish() { streamer.reset(); }

  std::mutex mu;
  std::string allowed;
  bool broken_screen = false;
  int pictures = 0;
  int sends_left = -1;  // negative: no limit
  Recorder rec;
  std::unique_ptr<Streamer> streamer;
  core::CancelScope connection = core::with_cancel(core::Context::background());
};

using Events = std::vector<std::string>;

TEST_F(Stream, WatchOnSendsAFrameThenOnThenAFramePerTick) {
  streamer->set(connection.context(), true, sender());
  int waits = 0;
  ASSERT_TRUE(rec.reached(++waits));
  EXPECT_EQ(rec.take(), (Events{"frame:pic1", "watched:true", "watching:on"}));
  round(waits);
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"frame:pic2", "frame:pic3"}));
}

TEST_F(Stream, APauseStopsFramesOnceAndResumingStartsThemAgain) {
  streamer->set(connection.context(), true, sender());
  int waits = 0;
  ASSERT_TRUE(rec.reached(++waits));
  rec.take();
  allow("paused");
  round(waits);
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"watched:false", "watching:paused"}));
  allow("");
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"frame:pic2", "watched:true", "watching:on"}));
}

TEST_F(Stream, WithoutASessionOnlyNoSessionOnce) {
  allow("no-session");
  streamer->set(connection.context(), true, sender());
  int waits = 0;
  ASSERT_TRUE(rec.reached(++waits));
  round(waits);
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"watching:no-session"}));
  EXPECT_EQ(pictures, 0) << "no screenshot is taken when not allowed";
}

TEST_F(Stream, WatchOffEndsTheStreamSilently) {
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.reached(1));
  rec.take();
  streamer->set(connection.context(), false, sender());
  ASSERT_TRUE(rec.saw("watched:false"));
  finish();
  EXPECT_EQ(rec.take(), (Events{"watched:false"}));
}

TEST_F(Stream, TwoWatchOnInARowStartAFreshStream) {
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.reached(1));
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.reached(2)) << "the second stream's first wait";
  finish();
  Events events = rec.take();
  Events first(events.begin(), events.begin() + 3);
  EXPECT_EQ(first, (Events{"frame:pic1", "watched:true", "watching:on"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "watching:on"), 2) << "each stream its own on";
  EXPECT_EQ(std::count(events.begin(), events.end(), "frame:pic2"), 1) << "each stream its own first frame";
  EXPECT_EQ(events.back(), "watched:false");
}

TEST_F(Stream, AScreenThatNeverCapturesReportsUnavailableOnce) {
  break_screen(true);
  streamer->set(connection.context(), true, sender());
  int waits = 0;
  ASSERT_TRUE(rec.reached(++waits));
  round(waits);
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"watching:unavailable"}));
}

TEST_F(Stream, AFailedScreenshotBetweenFramesIsReportedAndRetried) {
  streamer->set(connection.context(), true, sender());
  int waits = 0;
  ASSERT_TRUE(rec.reached(++waits));
  rec.take();
  break_screen(true);
  round(waits);
  break_screen(false);
  round(waits);
  EXPECT_EQ(rec.take(), (Events{"watched:false", "watching:unavailable", "frame:pic2", "watched:true", "watching:on"}));
}

TEST_F(Stream, AFailedSendEndsTheStream) {
  sends_left = 1;  // the first frame goes, its "on" does not
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.saw("watched:false"));
  finish();
  EXPECT_EQ(rec.take(), (Events{"frame:pic1", "watched:true", "watched:false"}));
}

TEST_F(Stream, TheConnectionEndingEndsTheStream) {
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.reached(1));
  connection.cancel();
  ASSERT_TRUE(rec.saw("watched:false"));
  EXPECT_EQ(rec.take(), (Events{"frame:pic1", "watched:true", "watching:on", "watched:false"}));
}

TEST_F(Stream, WithoutASendNothingStarts) {
  streamer->set(connection.context(), true, nullptr);
  finish();
  EXPECT_TRUE(rec.take().empty());
}

// A replaced stream that is still busy when its successor's pictures go out stops
// later: the desktop must still hear that the screen is watched.
TEST_F(Stream, AReplacedStreamStoppingLateLeavesTheScreenWatched) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool first_capture = true, let_go = false, first_waiting = false;
  streamer = std::make_unique<Streamer>(StreamerOptions{
      .capture = [&]() -> core::Result<screen::Shot> {
        std::unique_lock<std::mutex> lock(gate_mu);
        if (std::exchange(first_capture, false)) {
          first_waiting = true;
          gate_cv.notify_all();
          gate_cv.wait(lock, [&] { return let_go; });
          return screen::Shot{.image = "old"};
        }
        return screen::Shot{.image = "new"};
      },
      .watched = [this](bool on) { rec.record(on ? "watched:true" : "watched:false"); },
      .tick = [this](const core::Context& ctx) { return rec.tick(ctx); },
  });
  streamer->set(connection.context(), true, sender());
  {
    std::unique_lock<std::mutex> lock(gate_mu);
    gate_cv.wait(lock, [&] { return first_waiting; });
  }
  streamer->set(connection.context(), true, sender());
  ASSERT_TRUE(rec.reached(1)) << "the new stream sent its frame";
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    let_go = true;
    gate_cv.notify_all();
  }
  ASSERT_TRUE(rec.saw("frame:old"));
  ASSERT_TRUE(rec.reached(2)) << "the old stream reached its wait, where it ends";
  finish();
  Events watched;
  for (const auto& e : rec.take()) {
    if (e.starts_with("watched:")) watched.push_back(e);
  }
  EXPECT_EQ(watched, (Events{"watched:true", "watched:false"})) << "told once on, once off at the very end";
}

TEST(Messages, KeysInTheirOrder) {
  EXPECT_EQ(frame_message({.image = "AAAA", .width = 640, .height = 360}).dump(),
            R"({"type":"frame","image":"AAAA","mime":"image/jpeg","width":640,"height":360})");
  EXPECT_EQ(status_message("no-session").dump(), R"({"type":"watching","state":"no-session"})");
}

}  // namespace
}  // namespace olink::live
