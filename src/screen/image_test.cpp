#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/base64.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "screen/test_jpeg.h"

namespace olink::screen {
namespace {

// The area average written the plain way, straight from its definition (box edges as
// real numbers, every box summed on its own), to hold the fast one against. The nudge
// keeps floor exact where a product is a whole number the division left just below.
Image reference_scale(const Image& source, int w, int h) {
  if (w == source.width && h == source.height) return source;
  Image out{.width = w, .height = h, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  const long double sx = static_cast<long double>(source.width) / w;
  const long double sy = static_cast<long double>(source.height) / h;
  for (int y = 0; y < h; ++y) {
    const int y0 = static_cast<int>(std::floor(y * sy + 1e-12L));
    const int y1 = std::min(std::max(static_cast<int>(std::floor((y + 1) * sy + 1e-12L)), y0 + 1), source.height);
    for (int x = 0; x < w; ++x) {
      const int x0 = static_cast<int>(std::floor(x * sx + 1e-12L));
      const int x1 = std::min(std::max(static_cast<int>(std::floor((x + 1) * sx + 1e-12L)), x0 + 1), source.width);
      std::uint64_t sum[3] = {0, 0, 0};
      std::uint64_t count = 0;
      for (int j = y0; j < y1; ++j) {
        for (int i = x0; i < x1; ++i) {
          for (int c = 0; c < 3; ++c) sum[c] += source.rgba[(static_cast<std::size_t>(j) * source.width + i) * 4 + c];
          ++count;
        }
      }
      if (count == 0) continue;
      std::uint8_t* p = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(sum[c] / count);
      p[3] = 255;
    }
  }
  return out;
}

Image noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  Image image{.width = width, .height = height};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (auto& byte : image.rgba) byte = static_cast<std::uint8_t>(random());
  return image;
}

struct ScaleCase {
  int sw, sh, w, h;
};

TEST(Scale, MatchesTheAreaAverageExactly) {
  const ScaleCase cases[] = {{1920, 1080, 1280, 720}, {1366, 768, 1280, 720}, {1001, 997, 333, 331}, {7, 5, 3, 2},
                             {3000, 1, 1280, 1},      {5, 3, 11, 7},          {1, 1, 4, 4},          {97, 89, 96, 89},
                             {2560, 1600, 1280, 800}, {641, 479, 640, 480},   {13, 17, 1, 1}};
  unsigned seed = 1;
  for (const ScaleCase& c : cases) {
    const Image source = noise(c.sw, c.sh, seed++);
    const Image fast = scale(source, c.w, c.h);
    const Image plain = reference_scale(source, c.w, c.h);
    ASSERT_EQ(fast.width, c.w);
    ASSERT_EQ(fast.height, c.h);
    EXPECT_TRUE(fast.rgba == plain.rgba) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
  }
}

TEST(Scale, SameSizeGivesTheSourceUnchanged) {
  const Image source = noise(9, 4, 7);  // alpha is noise too, and stays so
  const Image same = scale(source, 9, 4);
  EXPECT_EQ(same.rgba, source.rgba);
}

TEST(Scale, FlatColourStaysWithOpaqueAlpha) {
  Image source{.width = 6, .height = 3, .rgba = {}};
  for (int i = 0; i < 18; ++i) source.rgba.insert(source.rgba.end(), {10, 200, 30, 0});
  const Image out = scale(source, 4, 2);
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    EXPECT_EQ(out.rgba[i], 10);
    EXPECT_EQ(out.rgba[i + 1], 200);
    EXPECT_EQ(out.rgba[i + 2], 30);
    EXPECT_EQ(out.rgba[i + 3], 255);
  }
}

TEST(Scale, EmptySourceLeavesTargetPixelsZero) {
  const Image out = scale(Image{}, 2, 2);
  EXPECT_EQ(out.rgba, std::vector<std::uint8_t>(16, 0));
}

TEST(Scale, BoxesCoverEverySourcePixelOnceWhenShrinking) {
  const std::vector<Span> spans = boxes(1920, 1280);
  int next = 0;
  for (const Span& span : spans) {
    EXPECT_EQ(span.begin, next);
    EXPECT_GE(span.size(), 1);
    next = span.end;
  }
  EXPECT_EQ(next, 1920);
}

TEST(Encode, JpegOfTheFrameSizeInBase64) {
  Image source{.width = 300, .height = 200, .rgba = {}};
  for (int i = 0; i < 300 * 200; ++i) source.rgba.insert(source.rgba.end(), {40, 120, 220, 255});
  auto shot = encode(source, Frame{.real_w = 300, .real_h = 200, .w = 150, .h = 100});
  ASSERT_TRUE(shot) << shot.error().text;
  EXPECT_EQ(shot->mime, "image/jpeg");
  EXPECT_EQ(shot->width, 150);
  EXPECT_EQ(shot->height, 100);
  const std::optional<std::string> jpeg = core::base64_decode(shot->image);
  ASSERT_TRUE(jpeg);
  const test::Decoded decoded = test::decode_jpeg(*jpeg);
  EXPECT_EQ(decoded.width, 150);
  EXPECT_EQ(decoded.height, 100);
  EXPECT_NEAR(decoded.rgb[0], 40, 4);
  EXPECT_NEAR(decoded.rgb[1], 120, 4);
  EXPECT_NEAR(decoded.rgb[2], 220, 4);
}

TEST(Encode, EmptyImageIsAnError) {
  auto shot = encode(Image{}, Frame{});
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().text.rfind("cannot encode the screenshot (", 0), 0u);
}

}  // namespace
}  // namespace olink::screen
