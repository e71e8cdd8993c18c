#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.h"
#include "screen/screen.h"
#include "screen/test_jpeg.h"
#include "screen/test_window_windows.h"

namespace olink::screen {
namespace {

constexpr COLORREF kColour = RGB(200, 40, 90);

TEST(CaptureWindows, ReadsTheWholePrimaryScreen) {
  if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
  auto image = read_screen();
  ASSERT_TRUE(image.has_value()) << image.error().text;
  EXPECT_EQ(image->width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(image->height, GetSystemMetrics(SM_CYSCREEN));
  ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width) * image->height * 4);
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) ASSERT_EQ(image->rgba[i], 255) << "alpha at " << i / 4;
}

// The colour is red, green, blue in that order: a window of a known colour shows as it.
TEST(CaptureWindows, ShowsAWindowInItsOwnColours) {
  if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
  test::TestWindow window(kColour);
  ASSERT_TRUE(window.created());
  auto image = read_screen();
  ASSERT_TRUE(image.has_value()) << image.error().text;
  const std::size_t centre = (static_cast<std::size_t>(image->height / 2) * image->width + image->width / 2) * 4;
  EXPECT_EQ(image->rgba[centre], GetRValue(kColour));
  EXPECT_EQ(image->rgba[centre + 1], GetGValue(kColour));
  EXPECT_EQ(image->rgba[centre + 2], GetBValue(kColour));
}

TEST(CaptureWindows, SendsAFittedJpeg) {
  if (auto reason = test::no_desktop()) GTEST_SKIP() << *reason;
  test::TestWindow window(kColour);
  ASSERT_TRUE(window.created());
  auto captured = capture();
  ASSERT_TRUE(captured.has_value()) << captured.error().text;
  const Frame expected = fit(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(captured->frame.w, expected.w);
  EXPECT_EQ(captured->frame.h, expected.h);
  EXPECT_EQ(captured->frame.real_w, GetSystemMetrics(SM_CXSCREEN));
  auto jpeg = core::base64_decode(captured->shot.image);
  ASSERT_TRUE(jpeg.has_value());
  const test::Decoded decoded = test::decode_jpeg(*jpeg);
  ASSERT_EQ(decoded.width, captured->shot.width);
  ASSERT_EQ(decoded.height, captured->shot.height);
  const std::uint8_t* centre = decoded.at(decoded.width / 2, decoded.height / 2);
  EXPECT_NEAR(centre[0], GetRValue(kColour), 8);
  EXPECT_NEAR(centre[1], GetGValue(kColour), 8);
  EXPECT_NEAR(centre[2], GetBValue(kColour), 8);
}

}  // namespace
}  // namespace olink::screen
