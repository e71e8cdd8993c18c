// Screenshots and typing on an Xvfb of its own (1920×1080), run by hand:
//   1. capture (the X read into RGBA), scale to 1280×720, JPEG q70 + base64, base64
//      alone, and the whole capture-to-base64 path: p50 over 200 rounds each;
//   2. typing 2,000 characters: key events per second, for text with few different
//      characters and for text with more kinds than the keyboard map has spare keys.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "core/base64.h"
#include "core/utf8.h"
#include "screen/screen.h"
#include "testing/display.h"

#include <X11/Xlib.h>

namespace {

using Millis = std::chrono::duration<double, std::milli>;
constexpr int kRounds = 200;

double millis_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Millis(std::chrono::steady_clock::now() - start).count();
}

double p50(const std::function<void()>& work) {
  std::vector<double> runs;
  for (int i = 0; i < kRounds; ++i) runs.push_back(millis_of(work));
  return olink::bench::median(std::move(runs));
}

// Something like a desktop: a few thousand rectangles of many colours.
void paint_desktop(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  std::mt19937 random(42);
  for (int i = 0; i < 3000; ++i) {
    XSetForeground(display, gc, random() & 0xffffff);
    const int w = 4 + random() % 300, h = 4 + random() % 200;
    XFillRectangle(display, root, gc, random() % width, random() % height, w, h);
  }
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
}

template <class T>
T must(olink::core::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    std::exit(1);
  }
  return std::move(*result);
}

void bench_capture() {
  using namespace olink::screen;
  const olink::screen::Image screen = must(read_screen());
  const Frame frame = fit(screen.width, screen.height);
  const olink::screen::Image scaled = scale(screen, frame.w, frame.h);
  const std::string jpeg = *olink::core::base64_decode(must(encode(scaled, frame)).image);
  std::printf("screen %dx%d sent as %dx%d, JPEG %zu bytes\n", screen.width, screen.height, frame.w, frame.h,
              jpeg.size());
  std::printf("  capture (X read to RGBA)  p50 %6.2f ms\n", p50([] { must(read_screen()); }));
  std::printf("  scale to %dx%d        p50 %6.2f ms\n", frame.w, frame.h,
              p50([&] { scale(screen, frame.w, frame.h); }));
  std::printf("  JPEG q70 + base64         p50 %6.2f ms\n", p50([&] { must(encode(scaled, frame)); }));
  std::printf("  base64 alone              p50 %6.2f ms\n", p50([&] { olink::core::base64_encode(jpeg); }));
  std::printf("  capture to base64 (all)   p50 %6.2f ms  (goal: under 25)\n", p50([] { must(capture()); }));
}

void bench_typing(const char* what, const std::string& text) {
  const olink::screen::Input input{.action = "type", .text = text};
  const double ms = millis_of([&] {
    if (auto done = olink::screen::perform(olink::screen::Frame{}, input); !done) {
      std::fprintf(stderr, "%s\n", done.error().text.c_str());
      std::exit(1);
    }
  });
  const std::size_t events = olink::core::rune_count(text) * 2;
  std::printf("  %-44s %5zu events in %7.1f ms: %8.0f events/s\n", what, events, ms, events / (ms / 1000));
}

std::string repeated_runes(std::u32string_view kinds, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) olink::core::append_utf8(text, kinds[i % kinds.size()]);
  return text;
}

}  // namespace

int main() {
  if (auto why = olink::testing::Xvfb::skip_reason()) {
    std::fprintf(stderr, "%s\n", why->c_str());
    return 1;
  }
  olink::testing::Xvfb xvfb({.width = 1920, .height = 1080});
  paint_desktop(1920, 1080);
  bench_capture();
  std::printf("typing 2,000 characters\n");
  bench_typing("4 kinds outside the basic plane", repeated_runes(U"😀🎉🚀🌍", 2000));
  bench_typing("prose (about 40 kinds, > spare keys)",
               repeated_runes(U"The quick brown fox jumps over the lazy dog, 1234567890! ", 2000));
}
