#include "screen/xlib_linux.h"

#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace olink::screen {
namespace {

// Every open connection of ours, so that the process-wide handlers tell ours from others'.
struct Registry {
  std::mutex mu;
  std::vector<Connection*> connections;
};
Registry& registry() {
  static Registry* open = new Registry;  // never destroyed: connections may close at exit
  return *open;
}

// A server that goes away while XOpenDisplay talks to it: there is no connection yet to
// give an exit handler to, so the I/O error handler jumps back to the open instead.
thread_local sigjmp_buf t_open_jump;
thread_local bool t_opening = false;
thread_local Display* t_dying = nullptr;

Connection* ours(Display* display) {
  std::lock_guard lock(registry().mu);
  auto& connections = registry().connections;
  // The newest first: a closing connection stays listed until XCloseDisplay returned,
  // and a new one may already have been given the same address.
  auto found = std::find_if(connections.rbegin(), connections.rend(),
                            [display](const Connection* c) { return c->get() == display; });
  return found == connections.rend() ? nullptr : *found;
}

// The handlers that were in place before ours, for displays that are not ours. One per
// process, like the handlers themselves.
std::atomic<XErrorHandler>& previous_error_handler() {
  static std::atomic<XErrorHandler> handler = nullptr;
  return handler;
}
std::atomic<XIOErrorHandler>& previous_io_error_handler() {
  static std::atomic<XIOErrorHandler> handler = nullptr;
  return handler;
}

int on_x_error(Display* display, XErrorEvent* event) {
  if (Connection* connection = ours(display)) {
    connection->record_error(event->error_code);
    return 0;
  }
  if (XErrorHandler previous = previous_error_handler().load()) return previous(display, event);
  return 0;
}

int on_io_error(Display* display) {
  if (t_opening) {
    t_opening = false;
    t_dying = display;
    siglongjmp(t_open_jump, 1);
  }
  // Returning hands over to the connection's exit handler, which marks it lost.
  if (ours(display) != nullptr) return 0;
  if (XIOErrorHandler previous = previous_io_error_handler().load()) return previous(display);
  return 0;
}

// Xlib's default handlers end the process; ours record the error instead. So would the
// signal of a write to a server that went away: ignored, the write fails and the
// connection counts as lost. Programs we start get the signal back at its default.
void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    previous_error_handler() = XSetErrorHandler(on_x_error);
    previous_io_error_handler() = XSetIOErrorHandler(on_io_error);
  });
}

// XOpenDisplay of DISPLAY; none when no server answers or it went away meanwhile. Only
// plain values live in this frame, so the jump skips no destructor; the half-made
// connection cannot be closed the normal way, so only its socket is given back.
Display* open_display() {
  if (sigsetjmp(t_open_jump, 1) != 0) {
    if (t_dying != nullptr && ConnectionNumber(t_dying) >= 0) ::close(ConnectionNumber(t_dying));
    t_dying = nullptr;
    return nullptr;
  }
  t_opening = true;
  Display* display = XOpenDisplay(nullptr);
  t_opening = false;
  return display;
}

// Called by Xlib when the server went away; returning (instead of Xlib's exit) leaves
// the connection dead but the process alive.
void on_connection_lost(Display*, void* connection) { static_cast<Connection*>(connection)->mark_lost(); }

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string no_display_text(std::string_view no_display) {
  std::string text(no_display);
  if (!set("DISPLAY") && set("WAYLAND_DISPLAY")) {
    text += " (no X display: this is a Wayland session without X, and screen control needs X11 for now)";
  }
  return text;
}

}  // namespace

core::Result<std::unique_ptr<Connection>> Connection::open(std::string_view no_display) {
  install_error_handlers();
  Display* display = open_display();
  if (display == nullptr) return core::fail(no_display_text(no_display));
  return std::unique_ptr<Connection>(new Connection(display, display_name()));
}

std::string Connection::display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

Connection::Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {
  {
    std::lock_guard lock(registry().mu);
    registry().connections.push_back(this);
  }
  XSetIOErrorExitHandler(display_, on_connection_lost, this);
}

Connection::~Connection() {
  XCloseDisplay(display_);
  std::lock_guard lock(registry().mu);
  std::erase(registry().connections, this);
}

bool Connection::sync() {
  if (!lost_) XSync(display_, False);
  return !lost_ && error_ == 0;
}

void Connection::record_error(int code) {
  if (error_ == 0) error_ = code;
}

core::Error Connection::failure(std::string_view what, std::string_view call) {
  std::string text = std::string(what) + " (" + std::string(call) + " failed";
  if (lost_) {
    text += ": the X display went away";
  } else if (error_ != 0) {
    char reason[256] = {};
    XGetErrorText(display_, error_, reason, sizeof reason);
    text += ": " + std::string(reason);
  }
  error_ = 0;
  return core::Error{.text = text + ")"};
}

struct EventThread::Loop {
  Loop() : wake_fd(::eventfd(0, EFD_CLOEXEC)) {}
  ~Loop() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  int wake_fd;
  std::atomic<bool> stopping = false;
  std::atomic<bool> finished = false;
  std::thread thread;
  // While the loop runs and has not torn down; touched only on its thread.
  Connection* connection = nullptr;
  const Hooks* hooks = nullptr;
};

namespace {

// Hands out events until the loop is stopped or the server goes away.
void pump(std::atomic<bool>& stopping, int wake_fd, Connection& connection,
          const std::function<void(Connection&, XEvent&)>& on_event) {
  Display* display = connection.get();
  for (;;) {
    while (!stopping && !connection.lost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      on_event(connection, event);
    }
    if (stopping || connection.lost()) return;
    pollfd fds[2] = {{.fd = ConnectionNumber(display), .events = POLLIN}, {.fd = wake_fd, .events = POLLIN}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    // Readable or hung up: XPending reads it, and notices a server that went away.
  }
}

}  // namespace

void EventThread::run(Loop& loop, std::string no_display, const Hooks& hooks, std::function<void(core::Status)> ready) {
  auto connection = Connection::open(no_display);
  if (!connection) {
    loop.finished = true;
    ready(core::fail(connection.error()));
    return;
  }
  if (auto status = hooks.setup(**connection); !status) {
    loop.finished = true;
    ready(std::move(status));
    return;
  }
  loop.connection = connection->get();
  loop.hooks = &hooks;
  ready({});
  pump(loop.stopping, loop.wake_fd, **connection, hooks.on_event);
  tear_down(loop);
  connection->reset();
  loop.finished = true;
}

void EventThread::tear_down(Loop& loop) {
  Connection* connection = std::exchange(loop.connection, nullptr);
  if (connection != nullptr && !connection->lost() && loop.hooks->teardown) loop.hooks->teardown(*connection);
}

core::Status EventThread::start(std::string_view no_display, Hooks hooks) {
  std::lock_guard starting(starting_);
  std::unique_ptr<Loop> ended;
  {
    std::lock_guard lock(mu_);
    if (loop_ && !loop_->finished) return {};
    ended = std::move(loop_);
  }
  if (ended) ended->thread.join();

  auto loop = std::make_unique<Loop>();
  if (loop->wake_fd < 0) return core::fail(core::system_error(errno, "eventfd"));
  std::promise<core::Status> ready;
  std::future<core::Status> result = ready.get_future();
  loop->thread = std::thread([loop = loop.get(), no_display = std::string(no_display), hooks = std::move(hooks),
                              ready = std::move(ready)]() mutable {
    run(*loop, std::move(no_display), hooks, [&ready](core::Status status) { ready.set_value(std::move(status)); });
  });
  core::Status status = result.get();
  if (!status) {
    loop->thread.join();
    return status;
  }
  std::lock_guard lock(mu_);
  loop_ = std::move(loop);
  return {};
}

void EventThread::stop() {
  std::lock_guard starting(starting_);  // a start under way finishes first, then ends here
  std::unique_ptr<Loop> loop;
  {
    std::lock_guard lock(mu_);
    loop = std::move(loop_);
  }
  if (!loop) return;
  loop->stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(loop->wake_fd, &one, sizeof one);
  if (loop->thread.get_id() == std::this_thread::get_id()) {
    // Between events of this very loop: its connection is there to give back what it took.
    tear_down(*loop);
    put_aside(std::move(loop));
    return;
  }
  loop->thread.join();
}

void EventThread::put_aside(std::unique_ptr<Loop> loop) {
  std::unique_ptr<Loop> older;
  {
    std::lock_guard lock(mu_);
    older = std::move(ended_by_itself_);
    ended_by_itself_ = std::move(loop);
  }
  if (older) older->thread.join();
}

EventThread::EventThread() = default;

EventThread::~EventThread() {
  stop();
  std::unique_ptr<Loop> aside = std::move(ended_by_itself_);
  if (!aside) return;
  if (aside->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own handler: the thread still needs its loop, so both outlive us.
    aside->thread.detach();
    aside.release();
    return;
  }
  aside->thread.join();
}

}  // namespace olink::screen
