#pragma once
// Screen control: screenshots and the coordinate frame that relates them to the real
// screen, mouse and keyboard input, and the watcher that tells the person's input from
// the program's own. No window-system types appear here, so another backend can sit
// beside the X11 one.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/timetext.h"

namespace olink::screen {

// "screen control is not available on this computer yet"
core::Error unsupported_error();

// A screenshot as the tool sends it.
struct Shot {
  std::string image;  // JPEG bytes in standard base64 with padding
  std::string mime = "image/jpeg";
  int width = 0;
  int height = 0;
};
// {"image", "mime", "width", "height"} in that order.
nlohmann::ordered_json to_json(const Shot& shot);

// Relates the sent picture to the real screen. w == 0 means no screenshot yet.
struct Frame {
  int real_w = 0, real_h = 0;
  int w = 0, h = 0;

  // Normalised absolute input coordinates (0 to 65535 each) of a picture point.
  // Error: "the point (x, y) is outside the screenshot (w×h): take a new one".
  core::Result<std::pair<int, int>> absolute(std::int64_t x, std::int64_t y) const;
  // The real-screen position in pixels of a picture point; the same check.
  core::Result<std::pair<double, double>> point(std::int64_t x, std::int64_t y) const;
};

// An RGBA picture, rows top-down, 4 bytes per pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The frame of the picture to send for a real screen size: longer side at most 1280.
Frame fit(int real_w, int real_h);
// Area average to `w` × `h`; the same image when the size is unchanged.
Image scale(const Image& source, int w, int h);
// Scales to the frame's size, encodes a baseline JPEG of quality 70, then base64.
core::Result<Shot> encode(const Image& image, const Frame& frame);

struct Captured {
  Shot shot;
  Frame frame;
};
// The person's screen at full size, before fitting and encoding. Errors as capture's.
core::Result<Image> read_screen();
// One screenshot of the person's screen (on X11 the root window of the default screen
// of DISPLAY). Errors: "no screen to capture", "cannot read the screen (<call> failed)".
// Any thread; concurrent captures take turns reading the screen (through one kept
// connection and shared memory segment), then encode on their own.
core::Result<Captured> capture();

// One input action as the tool `input` takes it.
struct Input {
  std::string action;
  std::optional<std::int64_t> x, y;
  std::string text;
  std::string key;
  std::vector<std::string> modifiers;
  std::string direction;
};
// Whether the action may be performed at all; the first failure in a fixed order.
core::Status check(const Input& input);
// The Windows virtual-key code of a key name (trimmed, lower-cased), if known.
std::optional<int> key_code(std::string_view name);
// The code of a modifier name (lower-cased), if known.
std::optional<int> modifier_code(std::string_view name);
// Checks, then performs the action at the frame's point. Any thread.
core::Status perform(const Frame& frame, const Input& input);

// Notices the person's own mouse and keyboard input while started; the program's
// injected input never counts.
class Watcher {
 public:
  Watcher();
  ~Watcher();  // stops
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching unless already watching; returns once watching.
  void start();
  // Stops watching; returns at once. Nothing without a start.
  void stop();
  // The time of the last human input seen by any watcher of this process, or the
  // epoch when none was seen yet. Survives a stop.
  static core::Time last_human();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the Esc key for the whole desktop while held, so that pressing it reaches
// `on_pressed` instead of the focused window.
class EscKey {
 public:
  // `on_pressed` runs on the key's own thread.
  explicit EscKey(std::function<void()> on_pressed);
  ~EscKey();  // releases
  EscKey(const EscKey&) = delete;
  EscKey& operator=(const EscKey&) = delete;

  // Error when another program holds the key or there is no display.
  core::Status hold();
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olink::screen
