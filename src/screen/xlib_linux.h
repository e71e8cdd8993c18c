#pragma once
// The X connection the screen files use: X errors are recorded instead of ending the
// process (Xlib's default), and a server that goes away marks the connection lost.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "screen/internal.h"
#include "screen/screen.h"

// The X headers come last: their macros (True, None, Status…) would spoil others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's, which hides core::Status

namespace olink::screen {

// One connection to the X server of DISPLAY, used by one thread at a time.
class Connection {
 public:
  // `no_display` is the error text when no X server answers; a Wayland-only session
  // gets a note naming the missing X display.
  static core::Result<std::unique_ptr<Connection>> open(std::string_view no_display);
  // The DISPLAY that open would connect to now.
  static std::string display_name();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  // The DISPLAY it was opened for.
  const std::string& name() const { return name_; }
  // The server went away; every later call does nothing.
  bool lost() const { return lost_; }
  // Waits until the server has handled every request sent so far; false when one of
  // them failed or the server went away.
  bool sync();
  // The X error code of the first failed request since the last failure (0 for none).
  int error() const { return error_; }
  // "<what> (<call> failed)", with the server's reason when it gave one; forgets the
  // recorded error.
  core::Error failure(std::string_view what, std::string_view call);
  void forget_error() { error_ = 0; }

  // For the process-wide handlers.
  void record_error(int code);
  void mark_lost() { lost_ = true; }

 private:
  Connection(Display* display, std::string name);
  Display* display_;
  std::string name_;
  std::atomic<bool> lost_ = false;
  int error_ = 0;
};

// A thread with its own connection that hands every event to a handler until stopped.
class EventThread {
 public:
  struct Hooks {
    // Runs first on the thread; its error ends the thread and is what start gives.
    std::function<core::Status(Connection&)> setup;
    std::function<void(Connection&, XEvent&)> on_event;
    // Runs on the thread when stopped, unless the server went away.
    std::function<void(Connection&)> teardown;
  };

  EventThread();
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Starts unless a thread is running (one that ended with its server counts as not
  // running); returns once setup is done.
  core::Status start(std::string_view no_display, Hooks hooks);
  // Ends the thread and waits for it. Called from the thread itself, it tears down at
  // once (what setup took is given back when this returns), and the thread ends after
  // the current event.
  void stop();

 private:
  struct Loop;
  static void run(Loop& loop, std::string no_display, const Hooks& hooks, std::function<void(core::Status)> ready);
  // The teardown, once, on the loop's own thread.
  static void tear_down(Loop& loop);
  void put_aside(std::unique_ptr<Loop> loop);

  std::mutex starting_;  // one start or stop at a time
  std::mutex mu_;        // guards the two below
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Loop> ended_by_itself_;  // stopped from its own thread, joined later
};

}  // namespace olink::screen
