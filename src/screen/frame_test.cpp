#include <gtest/gtest.h>

#include "screen/screen.h"

namespace olink::screen {
namespace {

struct FitCase {
  int real_w, real_h, w, h;
};

TEST(Fit, LongerSideAtMost1280) {
  const FitCase cases[] = {{1920, 1080, 1280, 720},  {2560, 1600, 1280, 800}, {1024, 768, 1024, 768},
                           {1280, 1024, 1280, 1024}, {3000, 1, 1280, 1},      {1, 3000, 1, 1280},
                           {1080, 1920, 720, 1280}};
  for (const FitCase& c : cases) {
    const Frame frame = fit(c.real_w, c.real_h);
    EXPECT_EQ(frame.w, c.w) << c.real_w << "x" << c.real_h;
    EXPECT_EQ(frame.h, c.h) << c.real_w << "x" << c.real_h;
    EXPECT_EQ(frame.real_w, c.real_w);
    EXPECT_EQ(frame.real_h, c.real_h);
  }
}

struct PointCase {
  std::int64_t x, y;
  int ax, ay;
};

TEST(Frame, AbsoluteCoordinatesOfPixelCentres) {
  const Frame frame{.real_w = 1920, .real_h = 1080, .w = 1280, .h = 720};
  const PointCase cases[] = {{0, 0, 26, 46}, {1279, 719, 65509, 65489}, {640, 360, 32793, 32813}};
  for (const PointCase& c : cases) {
    auto absolute = frame.absolute(c.x, c.y);
    ASSERT_TRUE(absolute) << absolute.error().text;
    EXPECT_EQ(*absolute, std::make_pair(c.ax, c.ay)) << c.x << "," << c.y;
  }
}

TEST(Frame, AbsoluteNeverPassesTheLimit) {
  const Frame frame{.real_w = 1, .real_h = 1, .w = 1, .h = 1};
  EXPECT_EQ(*frame.absolute(0, 0), std::make_pair(32768, 32768));
}

TEST(Frame, PointScalesToTheRealScreen) {
  const Frame frame{.real_w = 1920, .real_h = 1080, .w = 1280, .h = 720};
  auto point = frame.point(100, 50);
  ASSERT_TRUE(point);
  EXPECT_DOUBLE_EQ(point->first, 150.75);
  EXPECT_DOUBLE_EQ(point->second, 75.75);
}

struct OutsideCase {
  Frame frame;
  std::int64_t x, y;
  std::string text;
};

TEST(Frame, PointsOutsideTheScreenshotFailBothWays) {
  const Frame hd{.real_w = 1280, .real_h = 720, .w = 1280, .h = 720};
  const OutsideCase cases[] = {
      {hd, 1280, 0, "the point (1280, 0) is outside the screenshot (1280×720): take a new one"},
      {hd, 0, 720, "the point (0, 720) is outside the screenshot (1280×720): take a new one"},
      {hd, -1, 5, "the point (-1, 5) is outside the screenshot (1280×720): take a new one"},
      {hd, 5, -3, "the point (5, -3) is outside the screenshot (1280×720): take a new one"},
      {hd, 99999999999, 0, "the point (99999999999, 0) is outside the screenshot (1280×720): take a new one"},
      {Frame{}, 0, 0, "the point (0, 0) is outside the screenshot (0×0): take a new one"},
  };
  for (const OutsideCase& c : cases) {
    auto absolute = c.frame.absolute(c.x, c.y);
    ASSERT_FALSE(absolute);
    EXPECT_EQ(absolute.error().text, c.text);
    auto point = c.frame.point(c.x, c.y);
    ASSERT_FALSE(point);
    EXPECT_EQ(point.error().text, c.text);
  }
}

TEST(Shot, JsonKeysInOrder) {
  const Shot shot{.image = "AAAA", .width = 3, .height = 2};
  EXPECT_EQ(to_json(shot).dump(), R"({"image":"AAAA","mime":"image/jpeg","width":3,"height":2})");
}

TEST(Screen, UnsupportedText) {
  EXPECT_EQ(unsupported_error().text, "screen control is not available on this computer yet");
}

}  // namespace
}  // namespace olink::screen
