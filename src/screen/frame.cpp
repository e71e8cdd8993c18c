#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "screen/screen.h"

namespace olink::screen {
namespace {

constexpr int kLongestSide = 1280;
constexpr double kAbsoluteMax = 65535;

// Go's math.Round: halves away from zero.
int round_half_away(double value) { return static_cast<int>(std::lround(value)); }

core::Status inside(const Frame& frame, std::int64_t x, std::int64_t y) {
  if (frame.w > 0 && x >= 0 && x < frame.w && y >= 0 && y < frame.h) return {};
  return core::fail(
      fmt::format("the point ({}, {}) is outside the screenshot ({}×{}): take a new one", x, y, frame.w, frame.h));
}

int absolute_axis(std::int64_t at, int size) {
  return std::min(round_half_away((static_cast<double>(at) + 0.5) * kAbsoluteMax / size),
                  static_cast<int>(kAbsoluteMax));
}

}  // namespace

core::Error unsupported_error() { return core::Error{.text = "screen control is not available on this computer yet"}; }

nlohmann::ordered_json to_json(const Shot& shot) {
  return {{"image", shot.image}, {"mime", shot.mime}, {"width", shot.width}, {"height", shot.height}};
}

core::Result<std::pair<int, int>> Frame::absolute(std::int64_t x, std::int64_t y) const {
  OLINK_CHECK(inside(*this, x, y));
  return std::pair{absolute_axis(x, w), absolute_axis(y, h)};
}

core::Result<std::pair<double, double>> Frame::point(std::int64_t x, std::int64_t y) const {
  OLINK_CHECK(inside(*this, x, y));
  return std::pair{(static_cast<double>(x) + 0.5) * real_w / w, (static_cast<double>(y) + 0.5) * real_h / h};
}

Frame fit(int real_w, int real_h) {
  const double s = std::min(1.0, static_cast<double>(kLongestSide) / std::max(real_w, real_h));
  return Frame{.real_w = real_w,
               .real_h = real_h,
               .w = std::max(1, round_half_away(real_w * s)),
               .h = std::max(1, round_half_away(real_h * s))};
}

}  // namespace olink::screen
