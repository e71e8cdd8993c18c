#pragma once
// For the tests: a window of one colour over the whole primary screen that records the
// input it gets. Messages reach it only while the test pumps them on its own thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace olink::screen::test {

struct Received {
  UINT message = 0;  // WM_LBUTTONDOWN, WM_CHAR, …
  WPARAM wparam = 0;
  int x = 0, y = 0;  // in the window, for mouse messages
};

// Why no window can be shown here, for GTEST_SKIP: under Wine without an X server
// (DISPLAY unset) there is a screen size but no desktop to draw on or click.
inline std::optional<std::string> no_desktop() {
  constexpr const char* kReason = "no desktop here (under Wine, set DISPLAY to an X server)";
  if (GetSystemMetrics(SM_CXSCREEN) == 0) return kReason;
  HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!probe) return kReason;
  DestroyWindow(probe);
  return std::nullopt;
}

// The desktop (its focus, pointer and hot keys) is one for every test program that
// ctest runs side by side: those that use it take turns, by a mutex all of them see.
class DesktopTurn {
 public:
  DesktopTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\OlinkScreenTestDesktop")) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);  // abandoned by a crashed test: ours
  }
  ~DesktopTurn() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  DesktopTurn(const DesktopTurn&) = delete;
  DesktopTurn& operator=(const DesktopTurn&) = delete;

 private:
  HANDLE mutex_;
};

class TestWindow {
 public:
  explicit TestWindow(COLORREF colour) {
    brush_ = CreateSolidBrush(colour);
    const WNDCLASSW window_class{.lpfnWndProc = procedure,
                                 .hInstance = GetModuleHandleW(nullptr),
                                 .hbrBackground = brush_,
                                 .lpszClassName = kClass};
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(WS_EX_TOPMOST, kClass, L"test", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetForegroundWindow(window_);
    SetFocus(window_);
    UpdateWindow(window_);
    pump_until([] { return false; }, std::chrono::milliseconds(300));  // drawn and shown
  }
  ~TestWindow() {
    if (window_) DestroyWindow(window_);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool created() const { return window_ != nullptr; }
  const std::vector<Received>& received() const { return received_; }

  // Pumps this thread's messages until `done` or the time is up; whether `done`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Pumps until a message of this kind arrived.
  bool wait_for(UINT message) {
    return pump_until([&] {
      for (const Received& r : received_) {
        if (r.message == message) return true;
      }
      return false;
    });
  }

  std::wstring typed() const {
    std::wstring text;
    for (const Received& r : received_) {
      if (r.message == WM_CHAR) text += static_cast<wchar_t>(r.wparam);
    }
    return text;
  }

 private:
  static constexpr const wchar_t* kClass = L"OlinkScreenTestWindow";

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const bool input = message == WM_CHAR || message == WM_KEYDOWN || message == WM_KEYUP ||
                       (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
    if (self && input) {
      self->received_.push_back({message, wparam, static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  DesktopTurn turn_;  // first made, last given back
  HBRUSH brush_ = nullptr;
  HWND window_ = nullptr;
  std::vector<Received> received_;
};

}  // namespace olink::screen::test
