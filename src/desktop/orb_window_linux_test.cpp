#include "desktop/orb_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "strings/strings.h"
#include "testing/display.h"
#include "testing/testing.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// Read only when LeakSanitizer is built in: the font cache and JavaScriptCore keep
// allocations of their own for the life of the process, which is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk\n";
}

namespace olink::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr unsigned long kRootColour = 0x3a6ea5;  // a plain blue desktop, for the screenshots

// Runs the GTK main loop until `done` holds or `bound` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
}

// The X server as another client sees it, on a connection of the test's own.
class XView {
 public:
  explicit XView(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~XView() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

  Area bounds(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return {};
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  // The atoms in an ATOM list property, by name.
  std::vector<std::string> atoms(Window w, const char* property) {
    std::vector<std::string> names;
    for (long value : longs(w, property, XA_ATOM)) {
      char* name = XGetAtomName(dpy_, Atom(value));
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }

  std::vector<long> longs(Window w, const char* property, Atom type) {
    Atom actual;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 64, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }

  // Whether WM_HINTS say the window takes keyboard input.
  bool takes_input(Window w) {
    XWMHints* hints = XGetWMHints(dpy_, w);
    if (!hints) return true;
    bool input = !(hints->flags & InputHint) || hints->input;
    XFree(hints);
    return input;
  }

  void paint_root(unsigned long colour) {
    XSetWindowBackground(dpy_, DefaultRootWindow(dpy_), colour);
    XClearWindow(dpy_, DefaultRootWindow(dpy_));
    XFlush(dpy_);
  }

  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XFlush(dpy_);
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

// One X server and GTK for the whole suite: GTK opens its display once per process.
class OrbWindowOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::Xvfb::skip_reason()) return;
    home_ = std::make_unique<testing::FakeHome>();  // before GTK: no session bus, no real settings
    no_a11y_ = std::make_unique<testing::ScopedEnv>("NO_AT_BRIDGE", "1");  // no accessibility bus to outlive us
    xvfb_ = std::make_unique<testing::Xvfb>(testing::Xvfb::Options{.width = kScreenWidth, .height = kScreenHeight});
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    xvfb_.reset();
    no_a11y_.reset();
    home_.reset();
  }

  void SetUp() override {
    OLINK_REQUIRE_XVFB();
    ASSERT_TRUE(gtk_ready_) << "GTK could not open " << xvfb_->display();
    x_ = std::make_unique<XView>(xvfb_->display());
    ASSERT_TRUE(x_->ok());
    x_->paint_root(kRootColour);
  }

  std::unique_ptr<OrbWindow> make_orb() {
    return std::make_unique<OrbWindow>(OrbWindowOptions{
        .title = "Orvane Link",
        .on_page = [this](const std::string& name, const nlohmann::json&) { page_events_.push_back(name); },
        .spot_file = spot_file(),
    });
  }

  static Window xid(OrbWindow& orb) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(orb.window()));
    return w ? gdk_x11_window_get_xid(w) : None;
  }

  bool heard(const std::string& name) const {
    return std::find(page_events_.begin(), page_events_.end(), name) != page_events_.end();
  }

  // With OLINK_ORB_SHOTS naming a folder, the screen goes there, to look at.
  void screenshot(const std::string& name) {
    const char* dir = std::getenv("OLINK_ORB_SHOTS");
    if (!dir) return;
    pump_for(1500ms);  // the page's fade and scale settle
    (void)platform::run_process({.argv = {"import", "-window", "root", "-display", xvfb_->display(),
                                          (fs::path(dir) / (name + ".png")).string()},
                                 .timeout = 20s});
  }

  fs::path spot_file() const { return spots_ / "orb.json"; }

  // The pill is open past the dot, its window ending at the screen's right edge.
  bool opened_at_right_edge(Window w) const {
    Area b = x_->bounds(w);
    return b.width > kOrbDot && b.x + b.width == kScreenWidth;
  }

  testing::TempDir spots_;
  std::unique_ptr<XView> x_;
  std::vector<std::string> page_events_;

  static inline std::unique_ptr<testing::FakeHome> home_;
  static inline std::unique_ptr<testing::ScopedEnv> no_a11y_;
  static inline std::unique_ptr<testing::Xvfb> xvfb_;
  static inline bool gtk_ready_ = false;
};

const nlohmann::json kWorking = {
    {"state", "working"}, {"line", "Reading report.pdf"}, {"link", false}, {"busy", true}, {"session", false},
    {"strings", {{"app", "Orvane Link"}, {"orb.pause", "Pause"}, {"orb.stop", "Stop"}}}};

const nlohmann::json kHeld = {
    {"state", "held"}, {"line", "Waiting while you use the computer"}, {"link", false}, {"busy", false},
    {"session", true}, {"strings", {{"app", "Orvane Link"}, {"orb.continue", "Continue"}}}};

TEST_F(OrbWindowOnX, ShowsAboveOthersOutOfTheTaskBarWithoutFocusAtTheBottomRight) {
  auto orb = make_orb();
  orb->show();
  ASSERT_TRUE(pump_until([&] { return xid(*orb) != None && x_->viewable(xid(*orb)); })) << "never mapped";
  Window w = xid(*orb);
  Area expected = orb_frame(default_orb_spot({0, 0, kScreenWidth, kScreenHeight}), kOrbDot,
                            std::vector<Area>{{0, 0, kScreenWidth, kScreenHeight}});
  EXPECT_TRUE(pump_until([&] { return x_->bounds(w) == expected; }))
      << "at " << x_->bounds(w).x << ", " << x_->bounds(w).y << " " << x_->bounds(w).width << "x"
      << x_->bounds(w).height;

  auto state = x_->atoms(w, "_NET_WM_STATE");
  for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
  }
  EXPECT_EQ(x_->atoms(w, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
  EXPECT_FALSE(x_->takes_input(w));
  EXPECT_EQ(x_->longs(w, "_NET_WM_USER_TIME", XA_CARDINAL), std::vector<long>{0});  // not activated when shown
  auto motif = x_->longs(w, "_MOTIF_WM_HINTS", AnyPropertyType);
  ASSERT_GE(motif.size(), 3u);
  EXPECT_EQ(motif[2], 0) << "no decorations";

  EXPECT_TRUE(pump_until([&] { return heard("orb:ready"); })) << "the page never loaded";
  EXPECT_FALSE(fs::exists(spot_file())) << "the program's own placement is not saved";
}

TEST_F(OrbWindowOnX, AnOpenPillNearTheRightEdgeGrowsLeftwardsToItsMeasuredWidth) {
  auto orb = make_orb();
  orb->show();
  ASSERT_TRUE(pump_until([&] { return heard("orb:ready"); })) << "the page never loaded";
  Window w = xid(*orb);
  orb->send("orb:state", kWorking);
  // The page opens the pill with its words for a few seconds and sends its width.
  ASSERT_TRUE(pump_until([&] { return opened_at_right_edge(w); }))
      << "at " << x_->bounds(w).x << " " << x_->bounds(w).width << "x" << x_->bounds(w).height;
  EXPECT_EQ(x_->bounds(w).height, kOrbDot);
  EXPECT_EQ(x_->bounds(w).y, kScreenHeight - kOrbInset);
  screenshot("working");
  EXPECT_FALSE(fs::exists(spot_file()));
}

// Each state that shows words opens the pill to fit them, kept at the right edge.
TEST_F(OrbWindowOnX, EveryStateWithWordsOpensThePillToTheirWidth) {
  const auto t = strings::load("en");
  const struct {
    std::string state, line;
    bool link, busy, session;
  } states[] = {
      {"working", "Reading report.pdf", false, true, false},
      {"ask", "Run a command: git status", false, false, false},
      {"held", strings::lookup(t, "orb.held"), false, false, true},
      {"waiting", "Waiting for you in the chat", true, false, false},
      {"session", "Orvane is using this computer until 14:30 · Esc stops it", false, true, true},
      {"paused", "Paused until 15:30", false, false, false},
  };
  auto orb = make_orb();
  orb->show();
  ASSERT_TRUE(pump_until([&] { return heard("orb:ready"); })) << "the page never loaded";
  Window w = xid(*orb);
  for (const auto& s : states) {
    SCOPED_TRACE(s.state);
    orb->send("orb:state", {{"state", s.state}, {"line", s.line}, {"link", s.link}, {"busy", s.busy},
                            {"session", s.session}, {"strings", t}});
    EXPECT_TRUE(pump_until([&] { return opened_at_right_edge(w); }))
        << "at " << x_->bounds(w).x << " " << x_->bounds(w).width;
    screenshot(s.state);
  }
}

TEST_F(OrbWindowOnX, ADraggedOrbSavesWhereItCameToRest) {
  auto orb = make_orb();
  orb->show();
  ASSERT_TRUE(pump_until([&] { return heard("orb:ready"); })) << "the page never loaded";
  Window w = xid(*orb);
  // A hidden pill ignores the pointer; a held one stays open until answered.
  orb->send("orb:state", kHeld);
  ASSERT_TRUE(pump_until([&] { return x_->bounds(w).width > kOrbDot; }));
  Area start = x_->bounds(w);
  // Presses on the dot and steps left and up until the window follows the pointer.
  auto drag_left = [&] {
    Area from = x_->bounds(w);
    int px = from.x + kOrbDot / 2;
    int py = from.y + kOrbDot / 2;
    x_->pointer_to(px, py);
    pump_for(100ms);
    x_->button(true);
    pump_for(100ms);
    bool followed = pump_until(
        [&] {
          if (px > 300) px -= 8, py -= 4;
          x_->pointer_to(px, py);
          pump_for(20ms);
          return x_->bounds(w).x < start.x - 100;
        },
        10s);
    x_->button(false);
    return followed;
  };
  // On a busy machine the web process may take the first press before it is ready for
  // it, as a person's second try would find it.
  ASSERT_TRUE(drag_left() || drag_left() || drag_left()) << "the window never followed the pointer";
  // Saved once the window came to rest, where it rests.
  Area rest;
  ASSERT_TRUE(pump_until([&] {
    rest = x_->bounds(w);
    return load_orb_spot(spot_file()) == OrbSpot{rest.x, rest.y, 2};
  })) << "the spot saved is " << (fs::exists(spot_file()) ? testing::read_text(spot_file()) : "none");
  EXPECT_LT(rest.x, start.x - 100);

  // Shown anew, it comes back there.
  orb.reset();
  pump_for(100ms);
  auto again = make_orb();
  again->show();
  ASSERT_TRUE(pump_until([&] { return xid(*again) != None && x_->viewable(xid(*again)); }));
  EXPECT_TRUE(pump_until([&] { return x_->bounds(xid(*again)) == Area{rest.x, rest.y, kOrbDot, kOrbDot}; }));
}

}  // namespace
}  // namespace olink::desktop
