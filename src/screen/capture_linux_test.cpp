#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "screen/test_jpeg.h"
#include "screen/xlib_linux.h"
#include "testing/display.h"

namespace olink::screen {
namespace {

using testing::Xvfb;

struct Rgb {
  int r, g, b;
};

constexpr Rgb kTopLeft{255, 0, 0}, kTopRight{0, 255, 0}, kBottomLeft{0, 0, 255}, kBottomRight{255, 255, 0};
constexpr int kGridStep = 96;  // 64 pixels once 1920 is scaled to 1280

// Four coloured quadrants and a black grid of one-pixel lines, drawn on the root window.
void paint_pattern(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  auto fill = [&](Rgb colour, int x, int y, int w, int h) {
    XColor pixel{.red = static_cast<unsigned short>(colour.r * 257),
                 .green = static_cast<unsigned short>(colour.g * 257),
                 .blue = static_cast<unsigned short>(colour.b * 257)};
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &pixel);
    XSetForeground(display, gc, pixel.pixel);
    XFillRectangle(display, root, gc, x, y, w, h);
  };
  fill(kTopLeft, 0, 0, width / 2, height / 2);
  fill(kTopRight, width / 2, 0, width - width / 2, height / 2);
  fill(kBottomLeft, 0, height / 2, width / 2, height - height / 2);
  fill(kBottomRight, width / 2, height / 2, width - width / 2, height - height / 2);
  for (int x = 0; x < width; x += kGridStep) fill({0, 0, 0}, x, 0, 1, height);
  for (int y = 0; y < height; y += kGridStep) fill({0, 0, 0}, 0, y, width, 1);
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
}

Rgb expected_at(int x, int y, int width, int height) {
  if (y < height / 2) return x < width / 2 ? kTopLeft : kTopRight;
  return x < width / 2 ? kBottomLeft : kBottomRight;
}

int brightness(const std::uint8_t* rgb) { return rgb[0] + rgb[1] + rgb[2]; }

struct PatternCase {
  int width, height, depth;
  std::vector<std::string> extra_args;
  int sent_w, sent_h;
};

// Each grid cell's centre shows its quadrant's colour, and each grid line is darker
// than the cell beside it, at the positions the frame gives.
void expect_pattern(const Captured& captured, const PatternCase& c) {
  const std::optional<std::string> jpeg = core::base64_decode(captured.shot.image);
  ASSERT_TRUE(jpeg);
  const test::Decoded picture = test::decode_jpeg(*jpeg);
  ASSERT_EQ(picture.width, c.sent_w);
  ASSERT_EQ(picture.height, c.sent_h);
  const double scale = static_cast<double>(c.sent_w) / c.width;
  constexpr int kTolerance = 24;
  for (int cy = kGridStep / 2; cy < c.height; cy += kGridStep) {
    for (int cx = kGridStep / 2; cx < c.width; cx += kGridStep) {
      const int line_x = cx - kGridStep / 2;
      if (cx + kGridStep / 2 > c.width || cy + kGridStep / 2 > c.height) continue;  // a cell cut by the edge
      const Rgb want = expected_at(cx, cy, c.width, c.height);
      const std::uint8_t* got = picture.at(static_cast<int>(cx * scale), static_cast<int>(cy * scale));
      EXPECT_NEAR(got[0], want.r, kTolerance) << cx << "," << cy;
      EXPECT_NEAR(got[1], want.g, kTolerance) << cx << "," << cy;
      EXPECT_NEAR(got[2], want.b, kTolerance) << cx << "," << cy;
      const std::uint8_t* line = picture.at(static_cast<int>(line_x * scale), static_cast<int>(cy * scale));
      EXPECT_LT(brightness(line) * 10, brightness(got) * 7) << "grid line at " << line_x << "," << cy;
    }
  }
}

TEST(Capture, KnownPatternAtTheScaledPositions) {
  OLINK_REQUIRE_XVFB();
  const PatternCase cases[] = {
      {1920, 1080, 24, {}, 1280, 720},                          // shared memory, scaled
      {1280, 1024, 24, {"-extension", "MIT-SHM"}, 1280, 1024},  // no shared memory: XGetImage, unscaled
      {800, 600, 16, {}, 800, 600},                             // 16-bit pixels through the masks
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    Xvfb xvfb({.width = c.width, .height = c.height, .depth = c.depth, .extra_args = c.extra_args});
    paint_pattern(c.width, c.height);
    auto captured = capture();
    ASSERT_TRUE(captured) << captured.error().text;
    EXPECT_EQ(captured->frame.real_w, c.width);
    EXPECT_EQ(captured->frame.real_h, c.height);
    EXPECT_EQ(captured->frame.w, c.sent_w);
    EXPECT_EQ(captured->frame.h, c.sent_h);
    EXPECT_EQ(captured->shot.width, c.sent_w);
    EXPECT_EQ(captured->shot.height, c.sent_h);
    EXPECT_EQ(captured->shot.mime, "image/jpeg");
    expect_pattern(*captured, c);
  }
}

TEST(Capture, ConcurrentCapturesTakeTurnsAndAllSucceed) {
  OLINK_REQUIRE_XVFB();
  Xvfb xvfb({.width = 1920, .height = 1080});
  paint_pattern(1920, 1080);
  const std::string first = capture().value().shot.image;
  std::vector<std::string> errors;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto captured = capture();
        std::lock_guard lock(mu);
        if (!captured) {
          errors.push_back(captured.error().text);
        } else if (captured->shot.image != first) {
          errors.push_back("a different picture");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Capture, DisplayThatGoesAwayIsAnErrorNotACrash) {
  OLINK_REQUIRE_XVFB();
  Xvfb xvfb({.width = 1920, .height = 1080});
  ASSERT_TRUE(capture());
  std::vector<std::string> errors(3);
  std::vector<std::thread> threads;
  for (auto& error : errors) {
    threads.emplace_back([&error] {
      for (;;) {
        auto captured = capture();
        if (!captured) {
          error = captured.error().text;
          return;
        }
      }
    });
  }
  xvfb.kill();  // while the captures run
  for (auto& thread : threads) thread.join();
  for (const std::string& error : errors) {
    EXPECT_TRUE(starts_with(error, "no screen to capture") || starts_with(error, "cannot read the screen (")) << error;
  }
  auto after = capture();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text, "no screen to capture");
}

struct NoDisplayCase {
  std::optional<std::string> display, wayland;
  std::string capture_error, input_error;
};

TEST(Capture, NoXDisplayNamesWhatIsMissing) {
  const std::string wayland_note =
      " (no X display: this is a Wayland session without X, and screen control needs X11 for now)";
  const NoDisplayCase cases[] = {
      {std::nullopt, std::nullopt, "no screen to capture", "no screen to send input to"},
      {"", std::nullopt, "no screen to capture", "no screen to send input to"},
      {std::nullopt, "wayland-0", "no screen to capture" + wayland_note, "no screen to send input to" + wayland_note},
      {":9876", "wayland-0", "no screen to capture", "no screen to send input to"},  // X is meant but not there
  };
  for (const NoDisplayCase& c : cases) {
    testing::ScopedEnv display("DISPLAY", c.display);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto captured = capture();
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().text, c.capture_error);
    const core::Status input = perform(Frame{}, Input{.action = "scroll", .direction = "up"});
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().text, c.input_error);
  }
}

}  // namespace
}  // namespace olink::screen
