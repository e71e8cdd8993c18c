#include <chrono>
#include <thread>

#include "core/system_windows.h"
#include "core/text.h"
#include "screen/events_windows.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

using namespace std::chrono_literals;

constexpr auto kBetweenPresses = 60ms;
constexpr DWORD kWheelSteps = 3 * WHEEL_DELTA;

struct Button {
  DWORD down, up;
};

core::Status press(const Input& input) {
  const Button button = input.action == "right_click" ? Button{MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP}
                                                      : Button{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
  const int presses = input.action == "double_click" ? 2 : 1;
  for (int i = 0; i < presses; ++i) {
    OLINK_CHECK(send({mouse_input(0, 0, 0, button.down), mouse_input(0, 0, 0, button.up)}));
    std::this_thread::sleep_for(kBetweenPresses);
  }
  return {};
}

core::Status point_at(const Frame& frame, const Input& input) {
  OLINK_TRY(at, frame.absolute(*input.x, *input.y));
  OLINK_CHECK(send({mouse_input(at.first, at.second, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE)}));
  if (input.action == "move") return {};
  return press(input);
}

std::vector<int> modifier_codes(const Input& input) {
  std::vector<int> codes;
  for (const std::string& modifier : input.modifiers) codes.push_back(*modifier_code(core::lower(modifier)));
  return codes;
}

}  // namespace

INPUT mouse_input(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT event{};
  event.type = INPUT_MOUSE;
  event.mi = {.dx = dx, .dy = dy, .mouseData = data, .dwFlags = flags, .time = 0, .dwExtraInfo = kInjectionMarker};
  return event;
}

INPUT key_input(WORD virtual_key, WORD scan, DWORD flags) {
  INPUT event{};
  event.type = INPUT_KEYBOARD;
  event.ki = {.wVk = virtual_key, .wScan = scan, .dwFlags = flags, .time = 0, .dwExtraInfo = kInjectionMarker};
  return event;
}

std::vector<INPUT> key_events(int key, const std::vector<int>& modifiers) {
  std::vector<INPUT> events;
  for (int modifier : modifiers) events.push_back(key_input(static_cast<WORD>(modifier), 0, 0));
  events.push_back(key_input(static_cast<WORD>(key), 0, 0));
  events.push_back(key_input(static_cast<WORD>(key), 0, KEYEVENTF_KEYUP));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    events.push_back(key_input(static_cast<WORD>(*it), 0, KEYEVENTF_KEYUP));
  }
  return events;
}

std::vector<INPUT> text_events(std::string_view text) {
  std::vector<INPUT> events;
  for (wchar_t unit : core::to_wide(text)) {
    events.push_back(key_input(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE));
    events.push_back(key_input(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
  }
  return events;
}

core::Status send(std::vector<INPUT> events) {
  if (events.empty()) return {};
  const UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (sent < events.size()) return core::fail("Windows did not take the input (another app may block it)");
  return {};
}

core::Status perform(const Frame& frame, const Input& input) {
  OLINK_CHECK(check(input));
  if (input.action == "scroll") {
    const DWORD amount = input.direction == "up" ? kWheelSteps : static_cast<DWORD>(-static_cast<LONG>(kWheelSteps));
    return send({mouse_input(0, 0, amount, MOUSEEVENTF_WHEEL)});
  }
  if (input.action == "type") return send(text_events(input.text));
  if (input.action == "key") return send(key_events(*key_code(input.key), modifier_codes(input)));
  return point_at(frame, input);
}

}  // namespace olink::screen
