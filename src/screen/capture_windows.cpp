#include <windows.h>

#include <cstring>
#include <string>

#include "core/system_windows.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

constexpr DWORD kCopyWithLayers = SRCCOPY | CAPTUREBLT;  // layered windows too

// "cannot read the screen (<call> failed: <the system's text>)", or without the text
// when the call left no error code.
std::string failed_with(std::string_view call) {
  const DWORD code = GetLastError();
  const std::string failed = std::string(call) + " failed";
  return "cannot read the screen (" + (code == 0 ? failed : core::windows_error(code, failed).text) + ")";
}

std::string failed(std::string_view call) { return "cannot read the screen (" + std::string(call) + " failed)"; }

// The GDI objects and memory of one capture, given back last taken first on every way out.
struct Taken {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGLOBAL block = nullptr;
  void* pixels = nullptr;

  ~Taken() {
    if (pixels) GlobalUnlock(block);
    if (block) GlobalFree(block);
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

// The header and room for 256 colours, as GetDIBits may write a colour table.
struct BitmapInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

core::Status copy_screen(Taken& taken, int width, int height) {
  taken.screen = GetDC(nullptr);
  if (!taken.screen) return core::fail(failed("GetDC"));
  taken.memory = CreateCompatibleDC(taken.screen);
  if (!taken.memory) return core::fail(failed("CreateCompatibleDC"));
  taken.bitmap = CreateCompatibleBitmap(taken.screen, width, height);
  if (!taken.bitmap) return core::fail(failed("CreateCompatibleBitmap"));
  HGDIOBJ previous = SelectObject(taken.memory, taken.bitmap);
  const BOOL copied = BitBlt(taken.memory, 0, 0, width, height, taken.screen, 0, 0, kCopyWithLayers);
  SelectObject(taken.memory, previous);
  if (!copied) return core::fail(failed("BitBlt"));
  return {};
}

core::Status read_pixels(Taken& taken, int width, int height) {
  BitmapInfo info{};
  info.header = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = -height, .biPlanes = 1,
                 .biBitCount = 32, .biCompression = BI_RGB};
  SetLastError(0);
  taken.block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(width) * height * 4);
  if (!taken.block) return core::fail(failed_with("GlobalAlloc"));
  taken.pixels = GlobalLock(taken.block);
  if (!taken.pixels) return core::fail(failed_with("GlobalLock"));
  SetLastError(0);
  if (GetDIBits(taken.memory, taken.bitmap, 0, static_cast<UINT>(height), taken.pixels,
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == 0) {
    return core::fail(failed_with("GetDIBits"));
  }
  return {};
}

// Blue, green, red and an unused byte become red, green, blue and an opaque alpha.
Image to_rgba(const void* bgrx, int width, int height) {
  Image image{.width = width, .height = height};
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const auto* from = static_cast<const std::uint8_t*>(bgrx);
  std::uint8_t* to = image.rgba.data();
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
    to[i + 3] = 255;
  }
  return image;
}

}  // namespace

core::Result<Image> read_screen() {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width == 0 || height == 0) return core::fail("no screen to capture");
  Taken taken;
  OLINK_CHECK(copy_screen(taken, width, height));
  OLINK_CHECK(read_pixels(taken, width, height));
  return to_rgba(taken.pixels, width, height);
}

}  // namespace olink::screen
