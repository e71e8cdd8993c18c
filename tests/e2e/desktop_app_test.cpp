// The desktop application as a person starts it: with no arguments, under an X server
// and a session bus of the test's own with a tray host on it, against the dev service.
// The code is typed into the real window with real key presses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "desktop/tray_menu.h"
#include "platform/processes.h"
#include "screen/screen.h"
#include "testing/bus.h"
#include "testing/display.h"
#include "testing/notification_server.h"
#include "tests/support/harness.h"
#include "tests/support/tray_host.h"

// Last: Xlib's macros (None, Status…) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace olink::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kTitle[] = "Orvane Link";
constexpr int kWindowWidth = 420;

// The widths of the top-level windows with `title` mapped on the display.
std::vector<int> shown_widths(const std::string& display, const std::string& title) {
  std::vector<int> widths;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return widths;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable &&
          XFetchName(x, children[i], &name) && name && title == name) {
        widths.push_back(attributes.width);
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(x);
  return widths;
}

std::vector<std::string> labels(const std::vector<TrayRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (row.depth > 0 || row.label == "Check for updates") continue;  // update entries depend on the build's key
    out.push_back(row.separator ? "---" : row.label.starts_with("Version ") ? "Version" : row.label);
  }
  return out;
}

// A row as text: depth, kind, label and state, to compare whole menus and see the difference.
std::string row_text(const TrayRow& row) {
  std::string kind = row.separator ? "---" : row.submenu ? "menu" : row.radio ? (row.checked ? "(*)" : "( )") : "item";
  return std::string(2 * row.depth, ' ') + kind + (row.separator ? "" : " " + row.label) +
         (row.enabled || row.separator ? "" : " [disabled]");
}

std::vector<std::string> model_rows(const std::vector<desktop::MenuItem>& items, int depth = 0) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    TrayRow row{.depth = depth,
                .label = item.label,
                .enabled = item.kind != desktop::ItemKind::kDisabled,
                .separator = item.kind == desktop::ItemKind::kSeparator,
                .radio = item.kind == desktop::ItemKind::kRadio,
                .checked = item.checked,
                .submenu = item.kind == desktop::ItemKind::kSubmenu};
    out.push_back(row_text(row));
    auto children = model_rows(item.children, depth + 1);
    out.insert(out.end(), children.begin(), children.end());
  }
  return out;
}

class DesktopApp : public ::testing::Test {
 protected:
  void SetUp() override {
    OLINK_REQUIRE_XVFB();
    xvfb_ = std::make_unique<testing::Xvfb>();
    bus_ = std::make_unique<testing::PrivateBus>();
    if (!bus_->up()) {
      if (std::getenv("CI")) FAIL() << "dbus-daemon did not start";
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    tray_ = std::make_unique<TrayHost>(bus_->address());
    ASSERT_TRUE(tray_->up()) << "the tray host did not take its name";
    if (auto missing = testing::NotificationServer::missing()) SKIP_OUTSIDE_CI(*missing);
    notes_ = std::make_unique<testing::NotificationServer>(bus_->address());
    ASSERT_TRUE(notes_->up()) << "the notification server did not come up: " << notes_->output();
  }

  void TearDown() override {
    if (bus_) platform::end_processes_running(installed().string(), 3s);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> env() {
    return {{"DISPLAY", xvfb_->display()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
            {"XDG_RUNTIME_DIR", runtime_.str()},
            {"ORVANE_SERVER", service_.base()},
            {"LC_ALL", "en_US.UTF-8"},
            {"NO_AT_BRIDGE", "1"}};  // no accessibility bus: it would outlive the test
  }
  fs::path installed() const { return computer_.data_home() / "orvane-link" / "orvane-link"; }

  // Starts the program as its menu entry or a double click would; gives its exit status.
  int launch(const fs::path& program) {
    auto spec = computer_.spec({}, env());
    spec.argv = {program.string()};
    auto child = platform::Child::start(spec);
    if (!child) return -1;
    (*child)->close_input();
    return (*child)->wait(60s).value_or(-1);
  }
  int launch_from_download() { return launch(OLINK_EXECUTABLE); }

  std::string activity_log() const {
    std::string all;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(computer_.home() / ".orvane", ec)) {
      if (file.path().extension() == ".log") all += testing::read_text(file.path());
    }
    return all;
  }

  // The main window (420 wide) and the orb (no wider than its pill) have the same title.
  bool shown() const {
    auto widths = shown_widths(xvfb_->display(), kTitle);
    return std::any_of(widths.begin(), widths.end(), [](int w) { return w >= kWindowWidth; });
  }
  bool orb_shown() const {
    auto widths = shown_widths(xvfb_->display(), kTitle);
    return std::any_of(widths.begin(), widths.end(), [](int w) { return w < kWindowWidth; });
  }
  // The whole exported menu of the one tray icon, as row texts.
  std::vector<std::string> exported_menu() {
    auto items = tray_->items();
    if (items.size() != 1) return {};
    auto rows = tray_->menu(items.front());
    std::vector<std::string> out;
    for (const auto& row : rows.value_or(std::vector<TrayRow>{})) out.push_back(row_text(row));
    return out;
  }

  // The tray menu's top-level labels once the first one reads `first`.
  std::vector<std::string> menu_once(const std::string& first) {
    std::vector<std::string> seen;
    eventually(
        [&] {
          auto items = tray_->items();
          if (items.size() != 1) return false;
          auto rows = tray_->menu(items.front());
          seen = rows ? labels(*rows) : std::vector<std::string>{};
          return !seen.empty() && seen.front() == first;
        },
        60s);
    return seen;
  }

  // Types the code into the window's focused input and submits it until the service
  // sees it: the first key presses may reach the page before it has drawn its form.
  std::string type_code(const std::string& code) {
    screen::Frame frame;
    auto press = [&](screen::Input input) { (void)screen::perform(frame, input); };
    for (int attempt = 0; attempt < 6; ++attempt) {
      press({.action = "key", .key = "a", .modifiers = {"ctrl"}});
      press({.action = "key", .key = "backspace"});
      press({.action = "type", .text = code.substr(0, 3) + "-" + code.substr(3)});
      press({.action = "key", .key = "enter"});
      auto device = service_.device_of_code(code, 10s);
      if (!device.empty()) return device;
    }
    return "";
  }

  // With OLINK_DESKTOP_SHOTS naming a folder, the screen goes there at each step, to look at.
  static const char* shots() { return std::getenv("OLINK_DESKTOP_SHOTS"); }
  void screenshot(const std::string& name) {
    const char* dir = shots();
    if (!dir) return;
    std::this_thread::sleep_for(3s);  // the page draws the view a moment after it got it
    (void)platform::run_process({.argv = {"import", "-window", "root", "-display", xvfb_->display(),
                                          (fs::path(dir) / (name + ".png")).string()},
                                 .timeout = 20s});
  }

  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<testing::NotificationServer> notes_;
  testing::TempDir runtime_;
  DevService service_;
  Computer computer_;
};

TEST_F(DesktopApp, AFirstStartInstallsShowsTheCodeAndPairsThroughTheWindow) {
  EXPECT_EQ(launch_from_download(), 0);  // the installed copy takes over
  ASSERT_TRUE(eventually([&] { return platform::processes_running(installed().string()).size() == 1; }, 30s));
  ASSERT_TRUE(eventually([&] { return shown(); }, 60s)) << "the window did not open";
  EXPECT_EQ(menu_once("Not connected to Orvane"),
            (std::vector<std::string>{"Not connected to Orvane", "---", "Connect this computer…", "---", "Version",
                                      "Quit Orvane Link"}));

  std::string code = service_.control("code")["code"];
  std::string device = type_code(code);
  ASSERT_FALSE(device.empty()) << "the typed code never reached the service";
  screenshot("working");
  service_.control("approve", {{"deviceId", device}, {"approver", test_approver()}});
  screenshot("phrase");
  service_.control("activate", {{"deviceId", device}});
  ASSERT_TRUE(eventually([&] { return fs::exists(computer_.config_dir() / "config.json"); }, 60s));
  auto menu = menu_once("Connected to Orvane");
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front(), "Connected to Orvane") << service_.device(device).dump() << "\n" << activity_log();
  EXPECT_TRUE(shown()) << "the window stays open on its done view";
  screenshot("done");
}

TEST_F(DesktopApp, StartingPairedStaysHiddenASecondLaunchOpensTheWindowAndARevocationReturnsToTheCode) {
  std::string device = computer_.pair(service_);
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(launch_from_download(), 0);
  auto menu = menu_once("Connected to Orvane");
  ASSERT_FALSE(menu.empty()) << "the service did not connect: " << tray_->items().size() << " tray icons, menu "
                             << ::testing::PrintToString(exported_menu()) << "\ndevice " << service_.device(device).dump()
                             << "\nlog " << activity_log();
  EXPECT_FALSE(shown()) << "a paired start keeps the window hidden";

  // The exported menu is the model's, item by item: labels, kinds, marks, enabled states.
  auto config = config::from_text(testing::read_text(computer_.config_dir() / "config.json"));
  ASSERT_TRUE(config);
  auto exported = exported_menu();
  auto version = std::find_if(exported.begin(), exported.end(), [](const auto& row) { return row.starts_with("item Version "); });
  ASSERT_NE(version, exported.end());
  desktop::MenuState state{.config = *config, .online = true, .version = version->substr(13, version->find(' ', 13) - 13)};
  EXPECT_EQ(exported, model_rows(desktop::fill(state, strings::load("en"))));

  // A second start (the menu entry, the login entry) opens the running copy's window.
  EXPECT_EQ(launch(installed()), 0);
  ASSERT_TRUE(eventually([&] { return shown(); }, 60s)) << "the running copy did not open its window";
  EXPECT_EQ(tray_->items().size(), 1u) << "a second tray icon appeared";
  EXPECT_EQ(platform::processes_running(installed().string()).size(), 1u);
  screenshot("status");

  // Escape anywhere in the window hides it; the tray and the service stay. The key is
  // pressed again while the window shows: the first press may come before the window
  // has the keyboard focus.
  bool hidden = false;
  for (int attempt = 0; attempt < 10 && !hidden; ++attempt) {
    ASSERT_TRUE(screen::perform({}, {.action = "key", .key = "escape"}));
    hidden = eventually([&] { return !shown(); }, 5s);
  }
  ASSERT_TRUE(hidden) << "Escape did not hide the window";
  EXPECT_EQ(platform::processes_running(installed().string()).size(), 1u);

  service_.control("revoke", {{"deviceId", device}});
  EXPECT_EQ(menu_once("Not connected to Orvane").front(), "Not connected to Orvane");
  EXPECT_FALSE(fs::exists(computer_.config_dir() / "config.json"));
  EXPECT_FALSE(shown()) << "a revocation does not open the window";
}

// The assistant waiting for the person in the chat: the orb shows it, the desktop's
// notification server shows the note, and the tray holds the line until work resumes.
TEST_F(DesktopApp, AWaitInTheChatShowsTheOrbANotificationAndTheTrayLine) {
  std::string device = computer_.pair(service_);
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(launch_from_download(), 0);
  ASSERT_FALSE(menu_once("Connected to Orvane").empty());
  EXPECT_FALSE(orb_shown()) << "nothing to show yet";

  json answer = service_.control("call", {{"deviceId", device},
                                          {"name", "notify"},
                                          {"level", 1},
                                          {"arguments", {{"kind", "reply"}, {"line", "Your draft is ready"},
                                                         {"url", service_.base() + "/c/draft"}}}});
  ASSERT_EQ(answer["result"], json({{"shown", true}})) << answer.dump();
  EXPECT_TRUE(eventually([&] { return orb_shown(); }, 60s)) << "the orb did not appear";
  EXPECT_FALSE(shown()) << "the main window stays hidden";
  auto strings = strings::load("en");
  ASSERT_TRUE(eventually([&] { return !notes_->calls().empty(); }, 30s)) << activity_log();
  auto note = notes_->calls().front();
  ASSERT_EQ(note.method, "Notify");
  EXPECT_EQ(note.args[3], "'" + strings::lookup(strings, "app") + "'");
  EXPECT_EQ(note.args[4], "'" + strings::lookup(strings, "notify.reply") + "'");
  auto menu = menu_once("Connected to Orvane");
  EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const std::string& label) {
    return label.find("Your draft is ready") != std::string::npos;
  })) << ::testing::PrintToString(menu);
  screenshot("waiting");
}

}  // namespace
}  // namespace olink::e2e
