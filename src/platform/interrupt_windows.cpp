// Console control events (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown).
#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace olink::platform {
namespace {

// The handler has no context of its own; one watch at a time owns these.
std::atomic<HANDLE> wake_event{nullptr};
std::atomic<HANDLE> stop_event{nullptr};

// How long the system lets a handler hold off the end of the process for a closed
// console, logoff or shutdown.
constexpr DWORD kEndingGrace = 5000;

BOOL WINAPI on_control(DWORD event) {
  HANDLE wake = wake_event.load();
  if (!wake) return FALSE;
  SetEvent(wake);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: give the program the time to wind down.
    if (HANDLE stop = stop_event.load()) WaitForSingleObject(stop, kEndingGrace);
  }
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) {
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake || !stop) {
    if (wake) CloseHandle(wake);
    if (stop) CloseHandle(stop);
    return;
  }
  wake_ = wake;
  stop_ = stop;
  waiter_ = std::thread([wake, stop, on_interrupt = std::move(on_interrupt)] {
    HANDLE events[] = {stop, wake};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) on_interrupt();
  });
  stop_event.store(stop);
  wake_event.store(wake);
  SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
  if (!wake_) return;
  SetConsoleCtrlHandler(on_control, FALSE);
  wake_event.store(nullptr);
  SetEvent(static_cast<HANDLE>(stop_));
  waiter_.join();
  stop_event.store(nullptr);
  CloseHandle(static_cast<HANDLE>(wake_));
  CloseHandle(static_cast<HANDLE>(stop_));
}

}  // namespace olink::platform
