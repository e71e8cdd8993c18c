#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/base64.h"
#include "screen/internal.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

constexpr int kJpegQuality = 70;

struct CompressorFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct JpegFree {
  void operator()(unsigned char* bytes) const { tjFree(bytes); }
};

// Adds the red, green and blue values of the source pixels of every column box of one
// source row to the running sums, three per target column.
void add_row(const std::uint8_t* row, const std::vector<Span>& columns, std::vector<std::uint64_t>& sums) {
  for (std::size_t x = 0; x < columns.size(); ++x) {
    std::uint32_t r = 0, g = 0, b = 0;
    for (const std::uint8_t* p = row + columns[x].begin * 4; p < row + columns[x].end * 4; p += 4) {
      r += p[0];
      g += p[1];
      b += p[2];
    }
    sums[3 * x] += r;
    sums[3 * x + 1] += g;
    sums[3 * x + 2] += b;
  }
}

// Floor of sum / count, exact: below 2^52 a double quotient never rounds up to the next
// integer, and it is much faster than a 64-bit integer division.
std::uint8_t average(std::uint64_t sum, int count) {
  return static_cast<std::uint8_t>(static_cast<double>(sum) / count);
}

void write_row(const std::vector<std::uint64_t>& sums, const std::vector<Span>& columns, int rows, std::uint8_t* out) {
  for (std::size_t x = 0; x < columns.size(); ++x, out += 4) {
    const int count = columns[x].size() * rows;
    if (count == 0) continue;
    out[0] = average(sums[3 * x], count);
    out[1] = average(sums[3 * x + 1], count);
    out[2] = average(sums[3 * x + 2], count);
    out[3] = 255;
  }
}

core::Result<std::string> jpeg_of(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return core::fail("cannot encode the screenshot (empty or malformed image)");
  }
  std::unique_ptr<void, CompressorFree> compressor(tjInitCompress());
  if (!compressor) return core::fail(std::string("cannot encode the screenshot (") + tjGetErrorStr2(nullptr) + ")");
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(compressor.get(), image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &bytes,
                             &size, TJSAMP_420, kJpegQuality, 0);
  std::unique_ptr<unsigned char, JpegFree> jpeg(bytes);
  if (rc != 0)
    return core::fail(std::string("cannot encode the screenshot (") + tjGetErrorStr2(compressor.get()) + ")");
  return std::string(reinterpret_cast<const char*>(jpeg.get()), size);
}

}  // namespace

std::vector<Span> boxes(int source, int target) {
  std::vector<Span> spans(std::max(target, 0));
  for (int i = 0; i < target; ++i) {
    // floor(i·source/target) exactly, in integers.
    const int begin = static_cast<int>(std::int64_t{i} * source / target);
    const int end = std::max(static_cast<int>(std::int64_t{i + 1} * source / target), begin + 1);
    spans[i] = {std::min(begin, source), std::min(end, source)};
  }
  return spans;
}

Image scale(const Image& source, int w, int h) {
  if (w == source.width && h == source.height) return source;
  Image out{.width = std::max(w, 0), .height = std::max(h, 0)};
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  const std::vector<Span> columns = boxes(source.width, out.width);
  const std::vector<Span> rows = boxes(source.height, out.height);
  const std::size_t stride = static_cast<std::size_t>(source.width) * 4;
  std::vector<std::uint64_t> sums(columns.size() * 3);
  for (int y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = rows[y].begin; sy < rows[y].end; ++sy) add_row(source.rgba.data() + sy * stride, columns, sums);
    write_row(sums, columns, rows[y].size(), out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4);
  }
  return out;
}

core::Result<Shot> encode(const Image& image, const Frame& frame) {
  const bool same = image.width == frame.w && image.height == frame.h;
  OLINK_TRY(jpeg, same ? jpeg_of(image) : jpeg_of(scale(image, frame.w, frame.h)));
  return Shot{.image = core::base64_encode(jpeg), .width = frame.w, .height = frame.h};
}

}  // namespace olink::screen
