// The browser bridge through a real Chromium with our test extension. The service runs
// in this process with a session manager of its own (the `run` command has one only in
// developer builds), the host is the real orvane-link that Chromium starts, and the
// calls come through the dev service like the assistant's.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "approval/testing/passkey.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "core/wire.h"
#include "service/service.h"
#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kChromium[] = "/usr/lib/chromium/chromium";
// The id that the fixed key in the test extension's manifest gives it.
constexpr char kTestExtension[] = "chrome-extension://ncnjhgejbecofcmdgmealgijjcpbopac/";

// How Chromium runs here: headless, in a profile of the test's own, with the test extension.
std::vector<std::string> chromium_flags(const fs::path& profile) {
  std::vector<std::string> flags{"--headless=new",
                                 "--user-data-dir=" + profile.string(),
                                 "--load-extension=" OLINK_TEST_EXTENSION,
                                 "--no-first-run",
                                 "--no-default-browser-check",
                                 "--disable-gpu",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--password-store=basic"};
  if (::geteuid() == 0) flags.push_back("--no-sandbox");
  return flags;
}

std::string quoted_for_shell(const std::string& text) { return "'" + text + "'"; }

class BrowserLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.home() / "Orvane");
    device_id = pair();
    ASSERT_FALSE(device_id.empty());
    config::Config c = **config::load();
    c.level = 3;
    ASSERT_TRUE(config::save(c));
    // With --user-data-dir Chromium reads host manifests from the profile only.
    json host{{"allowed_origins", {kTestExtension}},
              {"description", "Orvane Link"},
              {"name", bridge::kHostName},
              {"path", OLINK_EXECUTABLE},
              {"type", "stdio"}};
    testing::write_text(profile / "NativeMessagingHosts" / "com.brask.orvane.json", host.dump(2));
  }

  void TearDown() override {
    stop_chromium();
    scope.cancel();
    if (service_run.valid()) {
      EXPECT_TRUE(service_run.get());
    }
  }

  std::string pair() { return pair_in_process(service, approver_of(passkey)).value_or(""); }

  void start_service(std::chrono::milliseconds browser_deadline, bridge::Timings bridge_timings = {}) {
    policy::Options::Timings timings;
    timings.browser = browser_deadline;
    service_run = std::async(std::launch::async, [this, timings, bridge_timings] {
      return service::run(scope.context(), {.version = "test",
                                            .session = sessions,
                                            .activity = [this](const std::string& tool, const std::string&) {
                                              if (tool == "browser") ++browser_calls;
                                            },
                                            .timings = timings,
                                            .bridge_timings = bridge_timings});
    });
    ASSERT_TRUE(eventually([&] { return service.device(device_id)["connected"] == true; }, 20s));
  }

  json call(const std::string& tool, const json& arguments) {
    return service.control("call", {{"deviceId", device_id}, {"name", tool}, {"level", 3}, {"arguments", arguments}});
  }
  json browser(const json& arguments) { return call("browser", arguments); }

  // A call approved with the person's passkey.
  json approved_call(const std::string& tool, const std::string& arguments) {
    return e2e::approved_call(service, device_id, passkey, tool, arguments, "n-" + std::to_string(++nonces));
  }

  void start_session() {
    json started = approved_call("session.start", R"({"purpose":"browse","minutes":10})");
    ASSERT_TRUE(started.contains("result")) << started.dump();
  }

  void start_chromium() {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >>" + quoted_for_shell(log.string()) + " 2>&1",
                                  kChromium};
    for (auto& flag : chromium_flags(profile)) argv.push_back(flag);
    auto started = platform::Child::start({.argv = argv});
    ASSERT_TRUE(started) << started.error().text;
    chromium = std::move(*started);
  }

  void stop_chromium(int signal = SIGTERM) {
    if (!chromium) return;
    chromium->signal(signal);
    chromium->wait(15s);
    chromium.reset();  // killed outright if it still runs
  }

  // The first answer once the extension is connected; a call before that fails fast or
  // waits for the extension.
  json until_connected() {
    json answer;
    eventually(
        [&] {
          answer = browser({{"action", "tabs"}});
          return answer.contains("result");
        },
        90s);
    return answer;
  }

  testing::FakeHome home;
  testing::ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  testing::TempDir browsers;
  fs::path bin = browsers / "bin";
  // Only the browsers a test puts here can be started by the bridge.
  testing::ScopedEnv path{"PATH", bin.string()};
  fs::path profile = browsers / "profile";
  fs::path log = browsers / "chromium.log";
  approval::testing::Passkey passkey{approval::testing::Algorithm::kEs256, "cred-browser"};
  DevService service;
  std::string device_id;
  int nonces = 0;
  std::mutex mu;
  std::vector<std::string> ended;
  std::shared_ptr<session::Manager> sessions = session::Manager::create({.on_end = [this](const std::string& reason) {
    std::lock_guard<std::mutex> guard(mu);
    ended.push_back(reason);
  }});
  std::atomic<int> browser_calls{0};
  core::CancelScope scope = core::with_cancel(core::Context::background());
  std::future<core::Status> service_run;
  std::unique_ptr<platform::Child> chromium;
};

// Chromium is the one real part these tests need; without it they say so, except in CI.
class Chromium : public BrowserLink {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) {
      if (std::getenv("CI")) FAIL() << "Chromium is missing at " << kChromium;
      GTEST_SKIP() << "Chromium is not installed (" << kChromium << "): scripts/setup-deps --tests installs it";
    }
    BrowserLink::SetUp();
  }

  std::vector<std::string> session_ends() {
    std::lock_guard<std::mutex> guard(mu);
    return ended;
  }
};

TEST_F(Chromium, CallsReachTheExtensionAsThePolicyLetsThem) {
  start_service(10s);
  start_session();
  start_chromium();
  json first = until_connected();
  ASSERT_TRUE(first.contains("result")) << first.dump() << "\n" << testing::read_text(log);
  // The company message came after the hello, before any request.
  EXPECT_EQ(first["result"]["seen"],
            json::parse(R"([{"device":")" + device_id + R"(","id":0,"op":"company","origin":"https://orvane.test"}])"));
  EXPECT_EQ(first["result"]["op"], "tabs");
  int requests = first["result"]["requests"];

  // Only browser.confirm may send an approved click.
  json clicked = browser({{"action", "click"}, {"ref", "e7"}, {"approved", true}});
  EXPECT_EQ(clicked["result"]["args"], json({{"action", "click"}, {"ref", "e7"}})) << clicked.dump();
  ++requests;
  json confirmed = approved_call("browser.confirm", R"({"tab":3,"ref":"e9","label":"Pay","site":"shop.example"})");
  EXPECT_EQ(confirmed["result"]["op"], "click") << confirmed.dump();
  EXPECT_EQ(confirmed["result"]["args"],
            json({{"approved", true}, {"label", "Pay"}, {"ref", "e9"}, {"site", "shop.example"}, {"tab", 3}}));
  ++requests;

  // Uploads only from where the call may reach, with the path resolved.
  testing::write_text(home.home() / "Orvane" / "form.pdf", "%PDF");
  json inside = browser({{"action", "upload"}, {"path", "form.pdf"}, {"ref", "e2"}});
  EXPECT_EQ(inside["result"]["args"]["path"], (home.home() / "Orvane" / "form.pdf").string()) << inside.dump();
  ++requests;
  json outside = browser({{"action", "upload"}, {"path", "/etc/hostname"}, {"ref", "e2"}});
  EXPECT_TRUE(outside.contains("error")) << outside.dump();
  json download = browser({{"action", "download"}, {"url", "https://example.com/x"}});
  EXPECT_EQ(download["error"], "\"download\" is not something Orvane can do in the browser");
  json failed = browser({{"action", "click"}, {"fail", true}});
  EXPECT_EQ(failed["error"], "") << failed.dump();
  ++requests;
  json counted = browser({{"action", "tabs"}});
  // Neither refusal reached the browser.
  EXPECT_EQ(counted["result"]["requests"], requests + 1);

  // "stop" from the browser ends the session; the session's end is told to the browser.
  json stopped = browser({{"action", "click"}, {"stop", true}});
  EXPECT_TRUE(stopped.contains("result")) << stopped.dump();
  ASSERT_TRUE(eventually([&] { return !session_ends().empty(); }, 10s));
  EXPECT_EQ(session_ends(), std::vector<std::string>{"stop"});
  EXPECT_FALSE(sessions->active());
  start_session();
  json after = browser({{"action", "tabs"}});
  ASSERT_TRUE(after.contains("result")) << after.dump();
  EXPECT_EQ(after["result"]["seen"].back(), json({{"id", 0}, {"op", "end"}}));
}

TEST_F(Chromium, ABrowserKilledMidRequestTimesOutAndANewOneReconnects) {
  start_service(10s);
  start_session();
  start_chromium();
  ASSERT_TRUE(until_connected().contains("result")) << testing::read_text(log);
  const int before = browser_calls;
  auto stalled = std::async(std::launch::async, [&] { return browser({{"action", "wait"}, {"stall", true}}); });
  ASSERT_TRUE(eventually([&] { return browser_calls > before; }, 10s));
  std::this_thread::sleep_for(500ms);  // the request is on its way through the host
  stop_chromium(SIGKILL);
  EXPECT_EQ(stalled.get()["error"], "the browser did not answer in time");

  start_chromium();
  json again = until_connected();
  EXPECT_EQ(again["result"]["op"], "tabs") << again.dump();
}

TEST_F(Chromium, TheBridgeStartsTheBrowserAndWaitsForTheExtension) {
  // The browser the bridge finds on PATH: the real one in the test's profile.
  fs::create_directories(bin);
  std::string flags;
  for (auto& flag : chromium_flags(profile)) flags += " " + quoted_for_shell(flag);
  testing::write_text(bin / "chromium", "#!/bin/sh\necho \"$*\" > " + quoted_for_shell((browsers / "started").string()) +
                                            "\necho $$ > " + quoted_for_shell((browsers / "pid").string()) +
                                            "\nexec " + kChromium + flags + " \"$@\" >>" +
                                            quoted_for_shell(log.string()) + " 2>&1\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  start_service(60s);
  start_session();
  json answer = browser({{"action", "tabs"}});
  EXPECT_EQ(answer["result"]["op"], "tabs") << answer.dump() << "\n" << testing::read_text(log);
  EXPECT_EQ(testing::read_text(browsers / "started"), "--new-window data:text/html,<title>Orvane</title>\n");
  // Started detached, so ended here by its id.
  const pid_t pid = std::stoi(testing::read_text(browsers / "pid"));
  ::kill(pid, SIGTERM);
  if (!eventually([&] { return ::kill(pid, 0) != 0; }, 15s)) ::kill(pid, SIGKILL);
}

// A browser that starts but never brings the extension: no real browser needed.
TEST_F(BrowserLink, AStartedBrowserWithoutTheExtensionIsNotInstalledAndIsNotStartedAgainSoon) {
  fs::create_directories(bin);
  testing::write_text(bin / "chromium",
                      "#!/bin/sh\necho \"$*\" >> " + quoted_for_shell((browsers / "started").string()) + "\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  start_service(10s, {.launch_wait = 1s});
  start_session();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(browser({{"action", "tabs"}})["error"], bridge::not_installed_error().text) << i;
  }
  EXPECT_EQ(testing::read_lines(browsers / "started"),
            std::vector<std::string>{"--new-window data:text/html,<title>Orvane</title>"});
}

TEST_F(BrowserLink, WithoutABridgeTheBrowserIsNotAvailableAndTheRestWorks) {
  // bridge.json cannot be replaced: the server does not start, the service runs on.
  fs::create_directories(home.home() / ".orvane" / "bridge.json" / "in the way");
  start_service(10s);
  start_session();
  EXPECT_EQ(browser({{"action", "tabs"}})["error"], "Orvane for Chrome is not available on this computer");
  testing::write_text(home.home() / "Orvane" / "note.txt", "still here");
  json read = call("files.read", {{"path", "note.txt"}});
  EXPECT_TRUE(read.contains("result")) << read.dump();
}

TEST_F(BrowserLink, TheServiceEndingClosesThePortAndLeavesTheRendezvous) {
  start_service(10s);
  ASSERT_TRUE(bridge::dial(home.home() / ".orvane"));
  scope.cancel();
  EXPECT_TRUE(service_run.get());
  EXPECT_TRUE(fs::exists(home.home() / ".orvane" / "bridge.json"));
  EXPECT_EQ(bridge::dial(home.home() / ".orvane").error().text, "Orvane Link is not running");
}

}  // namespace
}  // namespace olink::e2e
