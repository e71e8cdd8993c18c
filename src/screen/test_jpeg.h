#pragma once
// For the tests: a screenshot's JPEG decoded back to RGB.

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace olink::screen::test {

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

inline Decoded decode_jpeg(const std::string& jpeg) {
  Decoded out;
  tjhandle decoder = tjInitDecompress();
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder, bytes, jpeg.size(), &out.width, &out.height, &subsampling, &colorspace) == 0) {
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    tjDecompress2(decoder, bytes, jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  }
  tjDestroy(decoder);
  return out;
}

}  // namespace olink::screen::test
