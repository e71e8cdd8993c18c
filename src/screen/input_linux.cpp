#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/text.h"
#include "core/utf8.h"
#include "screen/xlib_linux.h"

namespace olink::screen {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoScreen = "no screen to send input to";
constexpr std::string_view kCannotSend = "cannot send the input";
constexpr auto kBetweenPresses = 60ms;
constexpr int kWheelSteps = 3;
constexpr unsigned kLeftButton = 1, kRightButton = 3, kWheelUp = 4, kWheelDown = 5;
// Applications look a key up in the keyboard map when they read its event, so a lent
// key keeps its character this long after its last event before it is given back.
constexpr auto kSettle = 100ms;

core::Result<std::unique_ptr<Connection>> open_with_xtest() {
  OLINK_TRY(connection, Connection::open(kNoScreen));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->get(), &event, &error, &major, &minor)) {
    return core::fail(std::string(kCannotSend) + " (the X server has no XTEST extension)");
  }
  return std::move(connection);
}

core::Status flush(Connection& connection, std::string_view call) {
  if (!connection.sync()) return core::fail(connection.failure(kCannotSend, call));
  return {};
}

// The keyboard map is the server's, shared by every caller: one borrower at a time.
std::mutex& keymap_lock() {
  static std::mutex lock;
  return lock;
}

// A key that types a keysym: its code, and whether Shift is held for it.
struct Stroke {
  KeyCode code = 0;
  bool shifted = false;
};

// The keyboard map as it was when the action began: the keys that already type a keysym
// (first or second level), and the keys without any keysym, which are lent to keysyms
// the map lacks and given back empty.
class Keyboard {
 public:
  explicit Keyboard(Connection& connection) : connection_(connection), lock_(keymap_lock()) {
    Display* display = connection_.get();
    int first = 0, last = 0, per_key = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &per_key);
    if (map == nullptr) return;
    for (int code = first; code <= last; ++code) {
      const KeySym* syms = map + (code - first) * per_key;
      if (std::all_of(syms, syms + per_key, [](KeySym sym) { return sym == NoSymbol; })) spare_.push_back(code);
      for (int level = 0; level < std::min(per_key, 2); ++level) {
        if (syms[level] != NoSymbol) mapped_.try_emplace(syms[level], Stroke{static_cast<KeyCode>(code), level == 1});
      }
    }
    XFree(map);
  }
  ~Keyboard() { give_back(); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  std::optional<Stroke> mapped(KeySym keysym) const {
    auto found = mapped_.find(keysym);
    return found == mapped_.end() ? std::nullopt : std::optional(found->second);
  }
  // The key lent to `keysym` (the same one for the same keysym); 0 when all are lent.
  KeyCode lend(KeySym keysym) {
    auto lent = std::find_if(lent_.begin(), lent_.end(), [keysym](const auto& entry) { return entry.first == keysym; });
    if (lent != lent_.end()) return lent->second;
    if (lent_.size() == spare_.size()) return 0;
    const KeyCode code = spare_[lent_.size()];
    KeySym syms[2] = {keysym, keysym};  // the same character with or without Shift
    XChangeKeyboardMapping(connection_.get(), code, 2, syms, 1);
    lent_.emplace_back(keysym, code);
    return code;
  }
  // Gives every lent key back, once applications have read its events.
  void give_back() {
    if (lent_.empty()) return;
    std::this_thread::sleep_for(kSettle);
    for (const auto& [keysym, code] : lent_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(connection_.get(), code, 1, &none, 1);
    }
    lent_.clear();
    connection_.sync();
  }

 private:
  Connection& connection_;
  std::lock_guard<std::mutex> lock_;
  std::vector<KeyCode> spare_;
  std::unordered_map<KeySym, Stroke> mapped_;
  std::vector<std::pair<KeySym, KeyCode>> lent_;
};

core::Result<KeyCode> keycode_of(Connection& connection, Keyboard& keyboard, KeySym keysym) {
  if (KeyCode code = XKeysymToKeycode(connection.get(), keysym); code != 0) return code;
  if (KeyCode code = keyboard.lend(keysym); code != 0) return code;
  return core::fail(std::string(kCannotSend) + " (no key for " + XKeysymToString(keysym) + ")");
}

void tap(Display* display, KeyCode code) {
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
}

// Modifiers down in the given order, the key down and up, modifiers up in reverse.
core::Status press_key(Connection& connection, const Input& input) {
  Keyboard keyboard(connection);
  std::vector<KeyCode> modifiers;
  for (const std::string& modifier : input.modifiers) {
    OLINK_TRY(code, keycode_of(connection, keyboard, keysym_of_code(*modifier_code(core::lower(modifier)))));
    modifiers.push_back(code);
  }
  OLINK_TRY(key, keycode_of(connection, keyboard, keysym_of_code(*key_code(input.key))));
  Display* display = connection.get();
  for (KeyCode code : modifiers) XTestFakeKeyEvent(display, code, True, CurrentTime);
  tap(display, key);
  for (auto code = modifiers.rbegin(); code != modifiers.rend(); ++code)
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  return flush(connection, "XTestFakeKeyEvent");
}

std::vector<KeySym> keysyms_of(std::string_view text) {
  std::vector<KeySym> keysyms;
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Rune rune = core::decode_rune(text, pos);
    keysyms.push_back(keysym_of_rune(rune.value));
    pos += rune.width;
  }
  return keysyms;
}

void strike(Display* display, Stroke stroke, KeyCode shift) {
  if (stroke.shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  tap(display, stroke.code);
  if (stroke.shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

// Each character through the key that types it (with Shift when on the second level),
// or else through a spare key bound to its keysym: as many different characters at a
// time as there are spare keys.
core::Status type_text(Connection& connection, std::string_view text) {
  const std::vector<KeySym> keysyms = keysyms_of(text);
  Keyboard keyboard(connection);
  const KeyCode shift = XKeysymToKeycode(connection.get(), XK_Shift_L);
  for (std::size_t next = 0; next < keysyms.size();) {
    std::vector<Stroke> strokes;
    for (; next < keysyms.size(); ++next) {
      if (auto mapped = keyboard.mapped(keysyms[next]); mapped && (!mapped->shifted || shift != 0)) {
        strokes.push_back(*mapped);
      } else if (const KeyCode code = keyboard.lend(keysyms[next]); code != 0) {
        strokes.push_back({code, false});
      } else {
        break;
      }
    }
    if (strokes.empty()) {
      return core::fail(std::string(kCannotSend) + " (the keyboard map has no free key to type with)");
    }
    OLINK_CHECK(flush(connection, "XChangeKeyboardMapping"));
    for (Stroke stroke : strokes) strike(connection.get(), stroke, shift);
    OLINK_CHECK(flush(connection, "XTestFakeKeyEvent"));
    keyboard.give_back();
  }
  return {};
}

// The screen pixel that holds a real-screen position.
int pixel(double at, int size) { return std::clamp(static_cast<int>(std::floor(at)), 0, std::max(size - 1, 0)); }

core::Status move_pointer(Connection& connection, const Frame& frame, std::pair<double, double> point) {
  Display* display = connection.get();
  XTestFakeMotionEvent(display, DefaultScreen(display), pixel(point.first, frame.real_w),
                       pixel(point.second, frame.real_h), CurrentTime);
  return flush(connection, "XTestFakeMotionEvent");
}

core::Status press_button(Connection& connection, unsigned button, int presses) {
  for (int press = 0; press < presses; ++press) {
    XTestFakeButtonEvent(connection.get(), button, True, CurrentTime);
    XTestFakeButtonEvent(connection.get(), button, False, CurrentTime);
    OLINK_CHECK(flush(connection, "XTestFakeButtonEvent"));
    std::this_thread::sleep_for(kBetweenPresses);
  }
  return {};
}

core::Status scroll(Connection& connection, std::string_view direction) {
  const unsigned button = direction == "up" ? kWheelUp : kWheelDown;
  for (int step = 0; step < kWheelSteps; ++step) {
    XTestFakeButtonEvent(connection.get(), button, True, CurrentTime);
    XTestFakeButtonEvent(connection.get(), button, False, CurrentTime);
  }
  return flush(connection, "XTestFakeButtonEvent");
}

core::Status point_action(Connection& connection, const Frame& frame, const Input& input,
                          std::pair<double, double> point) {
  OLINK_CHECK(move_pointer(connection, frame, point));
  if (input.action == "move") return {};
  const unsigned button = input.action == "right_click" ? kRightButton : kLeftButton;
  return press_button(connection, button, input.action == "double_click" ? 2 : 1);
}

}  // namespace

core::Status perform(const Frame& frame, const Input& input) {
  OLINK_CHECK(check(input));
  const bool at_point = input.action != "type" && input.action != "key" && input.action != "scroll";
  std::pair<double, double> point;
  if (at_point) {
    OLINK_TRY(found, frame.point(*input.x, *input.y));
    point = found;
  }
  OLINK_TRY(connection, open_with_xtest());
  if (input.action == "type") return type_text(*connection, input.text);
  if (input.action == "key") return press_key(*connection, input);
  if (input.action == "scroll") return scroll(*connection, input.direction);
  return point_action(*connection, frame, input, point);
}

}  // namespace olink::screen
