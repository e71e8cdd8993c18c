#pragma once
// For the tests: a window on the test's own X server that records the input it gets,
// read as it arrives (a typed character's key is looked up while it is still bound).

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "screen/xlib_linux.h"

namespace olink::screen::test {

struct Received {
  int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  unsigned long keysym = 0;
  unsigned button = 0;
  int x = 0, y = 0;

  bool operator==(const Received&) const = default;
};

class TestWindow {
 public:
  // A window at (0, 0) of the given size, mapped and focused.
  TestWindow(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    control_ = XOpenDisplay(nullptr);
    if (display_ == nullptr || control_ == nullptr) throw std::runtime_error("no test display");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    marker_ = XInternAtom(display_, "OLINK_TEST_MARKER", False);
    XMapRaised(display_, window_);
    wait_mapped();
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    reader_ = std::thread([this] { read(); });
  }
  ~TestWindow() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    reader_.join();
    ::close(wake_);
    XCloseDisplay(control_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Everything received so far, once every event the server generated before this call
  // has been read.
  std::vector<Received> received() {
    const long marker = ++markers_sent_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = marker_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = marker;
    XSendEvent(control_, window_, False, NoEventMask, &event);
    XSync(control_, False);
    std::unique_lock lock(mu_);
    seen_.wait(lock, [&] { return markers_seen_ >= marker; });
    return received_;
  }
  void clear() {
    received();
    std::lock_guard lock(mu_);
    received_.clear();
  }

 private:
  void wait_mapped() {
    for (XEvent event; XNextEvent(display_, &event), event.type != MapNotify;) {
    }
  }

  void read() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        record(event);
      }
      pollfd fds[2] = {{.fd = ConnectionNumber(display_), .events = POLLIN}, {.fd = wake_, .events = POLLIN}};
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0) return;
    }
  }

  // The keysym the key gives in the event's modifier state (Shift and the rest).
  static unsigned long keysym_of(XKeyEvent& key) {
    char text[16];
    KeySym keysym = NoSymbol;
    XLookupString(&key, text, sizeof text, &keysym, nullptr);
    return keysym;
  }

  void record(XEvent& event) {
    std::lock_guard lock(mu_);
    switch (event.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case KeyPress:
      case KeyRelease:
        received_.push_back({.type = event.type, .keysym = keysym_of(event.xkey)});
        break;
      case ButtonPress:
      case ButtonRelease:
        received_.push_back(
            {.type = event.type, .button = event.xbutton.button, .x = event.xbutton.x, .y = event.xbutton.y});
        break;
      case MotionNotify:
        received_.push_back({.type = event.type, .x = event.xmotion.x, .y = event.xmotion.y});
        break;
      case ClientMessage:
        if (event.xclient.message_type == marker_) markers_seen_ = event.xclient.data.l[0];
        seen_.notify_all();
        break;
      default:
        break;
    }
  }

  Display* display_ = nullptr;
  Display* control_ = nullptr;  // sends the markers
  Window window_ = 0;
  Atom marker_ = 0;
  int wake_ = ::eventfd(0, EFD_CLOEXEC);
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable seen_;
  std::vector<Received> received_;
  long markers_sent_ = 0;
  long markers_seen_ = 0;
};

}  // namespace olink::screen::test
