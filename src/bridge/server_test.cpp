// The bridge server with real loopback hosts: authentication, the current
// connection, requests and replies, the extension's own messages, waking a browser.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/test_peer.h"
#include "core/decode.h"
#include "testing/testing.h"

namespace olink::bridge {

// What the waking tests ask of each system.

// A browser in `bin` where the bridge looks for `name` (a command name of Linux; on
// Windows the App Paths entry of the Chrome or Edge it stands for): it appends
// "<name as found> <arguments>" to the file "started" in `bin` and starts nothing.
void fake_browser(const std::filesystem::path& bin, const std::string& name);
// The name a browser made by fake_browser(name) records.
std::string found_as(const std::string& name);
// Removes what fake_browser registered beyond `bin`.
void forget_fake_browsers();
// Whether a fake browser can list the sockets it inherited.
extern const bool kSocketsListedThroughProc;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Peer;
using namespace std::chrono_literals;

constexpr Timings kQuick{.launch_wait = 10s, .relaunch_after = 60s, .check_every = 20ms, .first_line = 300ms};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

json file_json(const fs::path& path) { return json::parse(olink::testing::read_text(path)); }

class Bridge : public ::testing::Test {
 protected:
  void start(Timings timings = kQuick) {
    auto started = Server::start(dir.path(), timings);
    ASSERT_TRUE(started) << started.error().text;
    server = *started;
  }

  int port() { return file_json(dir / "bridge.json")["port"]; }

  // A host that presented the secret, and the server knows it.
  Peer host() {
    auto dialled = dial(dir.path());
    if (!dialled) throw std::runtime_error(dialled.error().text);
    Peer peer(std::move(*dialled));
    wait_connected();
    return peer;
  }

  // A connection counts once its secret line was read; a short poll, never a timed assertion.
  void wait_connected() {
    for (int i = 0; i < 500 && !server->connected(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(server->connected());
  }

  std::future<core::Result<nlohmann::ordered_json>> call_async(std::string op, json args,
                                                               std::chrono::milliseconds deadline = 30s) {
    return std::async(std::launch::async, [this, op, args, deadline] {
      auto scope = core::with_timeout(core::Context::background(), deadline);
      return server->call(scope.context(), op, args);
    });
  }

  olink::testing::TempDir dir;
  // Only the fake browsers a test puts here can be started, never a real one.
  olink::testing::TempDir browsers;
  fs::path bin = browsers / "bin";
  olink::testing::ScopedEnv path{"PATH", bin.string()};
  std::shared_ptr<Server> server;
};

TEST(Timings, AreThoseTheBrowserAndTheExtensionExpect) {
  Timings defaults;
  EXPECT_EQ(defaults.launch_wait, 20s);
  EXPECT_EQ(defaults.relaunch_after, 60s);
  EXPECT_EQ(defaults.check_every, 200ms);
  EXPECT_EQ(defaults.first_line, 5s);
}

TEST_F(Bridge, StartPublishesThePortAndAFreshSecretOwnerOnly) {
  start();
  std::string first = olink::testing::read_text(dir / "bridge.json");
  json published = json::parse(first);
  EXPECT_TRUE(first.starts_with(R"({"port":)")) << first;
  EXPECT_NE(published["port"], 0);
  std::string secret = published["secret"];
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(olink::testing::open_to_others(dir / "bridge.json"), "");

  auto second = Server::start(dir.path(), kQuick);
  ASSERT_TRUE(second);
  EXPECT_NE(file_json(dir / "bridge.json")["secret"], secret);
}

TEST_F(Bridge, StartFailsWhereTheFolderCannotBeMade) {
  olink::testing::write_text(dir / "file", "x");
  EXPECT_FALSE(Server::start(dir / "file" / "bridge"));
}

TEST_F(Bridge, RequestAndReplyKeepTheResultAsSent) {
  start();
  Peer extension = host();
  auto answer = call_async("tabs", {{"b", 1}, {"a", 2}});
  EXPECT_EQ(extension.read_line(), R"({"args":{"a":2,"b":1},"id":1,"op":"tabs"})");
  extension.write(R"({"id":1,"ok":true,"result":{"z":1,"a":[true,null]}})" "\n");
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->dump(), R"({"z":1,"a":[true,null]})");

  answer = call_async("back", json::object());
  EXPECT_EQ(extension.read_line(), R"({"args":{},"id":2,"op":"back"})");
  extension.write(R"({"id":2,"ok":true})" "\n");
  result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
}

TEST_F(Bridge, FailedRepliesGiveTheirErrorTextEvenWhenEmpty) {
  start();
  Peer extension = host();
  for (std::string error : {"no such tab", ""}) {
    auto answer = call_async("click", json::object());
    auto request = core::parse_json(*extension.read_line());
    ASSERT_TRUE(request);
    json reply{{"id", (*request)["id"]}, {"ok", false}};
    if (!error.empty()) reply["error"] = error;
    extension.write(reply.dump() + "\n");
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, error);
  }
}

TEST_F(Bridge, AReplyAfterItsDeadlineIsDropped) {
  start();
  Peer extension = host();
  auto late = call_async("wait", json::object(), 200ms);
  EXPECT_EQ(extension.read_line(), R"({"args":{},"id":1,"op":"wait"})");
  EXPECT_EQ(late.get().error().text, "the browser did not answer in time");
  extension.write(R"({"id":1,"ok":true,"result":"late"})" "\n");
  auto next = call_async("tabs", json::object());
  EXPECT_EQ(extension.read_line(), R"({"args":{},"id":2,"op":"tabs"})");
  extension.write(R"({"id":2,"ok":true,"result":"mine"})" "\n");
  EXPECT_EQ(next.get().value(), "mine");
}

TEST_F(Bridge, LinesThatAreNotRepliesAreSkipped) {
  start();
  Peer extension = host();
  auto answer = call_async("tabs", json::object());
  extension.read_line();
  for (const char* noise : {"not json", "[1]", R"({"id":"1","ok":true})", R"({"id":7,"ok":true})", R"({"op":"other"})"}) {
    extension.write(std::string(noise) + "\n");
  }
  extension.write(R"({"id":1,"ok":true,"result":1})" "\n");
  EXPECT_EQ(answer.get().value(), 1);
}

TEST_F(Bridge, ManyCallsAtOnceEachGetTheirOwnReply) {
  start();
  Peer extension = host();
  constexpr int kCalls = 32;
  std::vector<std::future<core::Result<nlohmann::ordered_json>>> answers;
  for (int i = 0; i < kCalls; ++i) answers.push_back(call_async("echo", {{"n", i}}));
  std::vector<json> requests;
  for (int i = 0; i < kCalls; ++i) requests.push_back(json::parse(*extension.read_line()));
  // Answered last first.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    extension.write(json{{"id", (*it)["id"]}, {"ok", true}, {"result", (*it)["args"]["n"]}}.dump() + "\n");
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i].get().value(), i);
}

TEST_F(Bridge, ASecondHostReplacesTheFirst) {
  start();
  Peer first = host();
  Peer second(std::move(*dial(dir.path())));
  EXPECT_TRUE(first.closed());
  ASSERT_TRUE(server->connected());
  auto answer = call_async("tabs", json::object());
  EXPECT_EQ(second.read_line(), R"({"args":{},"id":1,"op":"tabs"})");
  second.write(R"({"id":1,"ok":true,"result":2})" "\n");
  EXPECT_EQ(answer.get().value(), 2);
}

TEST_F(Bridge, HostileConnectionsAreClosedAndTheRealHostKeepsBeingServed) {
  start();
  Peer extension = host();
  struct Case {
    const char* name;
    std::string sent;
  };
  const std::string secret = file_json(dir / "bridge.json")["secret"];
  const std::vector<Case> cases{
      {"wrong secret", R"({"secret":")" + std::string(64, 'a') + "\"}\n"},
      {"secret as a number", R"({"secret":1})" "\n"},
      {"the secret in capitals", R"({"secret":")" + upper(secret) + "\"}\n"},
      {"garbage", "GET / HTTP/1.1\r\n\r\n"},
      {"nothing", ""},
      {"a line of 100 MiB", std::string(100 << 20, 'x')},
  };
  for (const auto& c : cases) {
    Peer stranger = Peer::connect(port());
    stranger.write(c.sent);  // the server may cut a long one short
    EXPECT_TRUE(stranger.closed()) << c.name;
    auto answer = call_async("tabs", json::object());
    auto request = json::parse(*extension.read_line());
    extension.write(json{{"id", request["id"]}, {"ok", true}, {"result", c.name}}.dump() + "\n");
    EXPECT_EQ(answer.get().value(), c.name);
  }
}

TEST_F(Bridge, HelloRemembersTheBrowserAndGetsTheCompany) {
  start();
  std::atomic<int> asked{0};
  server->on_company([&] {
    ++asked;
    return Company{"https://approve.example", "dev-7"};
  });
  Peer extension = host();
  extension.write(R"({"op":"hello","browser":"firefox"})" "\n");
  EXPECT_EQ(extension.read_line(), R"({"device":"dev-7","id":0,"op":"company","origin":"https://approve.example"})");
  EXPECT_FALSE(fs::exists(dir / "browser"));
  extension.write(R"({"op":"hello","browser":"edge"})" "\n");
  EXPECT_TRUE(extension.read_line());
  EXPECT_EQ(olink::testing::read_text(dir / "browser"), "edge\n");
  EXPECT_EQ(asked, 2);
}

TEST_F(Bridge, CompanyGoesOnlyToAnOriginWithoutPath) {
  start();
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://approve.example", true},    {"http://127.0.0.1:8080", true}, {"https://approve.example/", false},
      {"https://approve.example/x", false}, {"ftp://approve.example", false}, {"", false},
      {"approve.example", false},
  };
  // Each case's hello is followed by one whose answer marks where the case's would have been.
  const std::string mark = "https://mark.example";
  std::vector<std::string> origins;
  for (const auto& c : cases) origins.insert(origins.end(), {c.first, mark});
  std::atomic<std::size_t> hellos{0};
  server->on_company([&] { return Company{origins.at(hellos++), "dev-1"}; });
  Peer extension = host();
  for (std::size_t i = 0; i < origins.size(); ++i) extension.write(R"({"op":"hello","browser":"chrome"})" "\n");
  for (const auto& [given, sent] : cases) {
    auto line = extension.read_line();
    ASSERT_TRUE(line);
    if (sent) {
      EXPECT_EQ(json::parse(*line)["origin"], given);
      line = extension.read_line();
    }
    EXPECT_EQ(json::parse(*line)["origin"], mark) << given;
  }
}

TEST_F(Bridge, StopAndEnd) {
  start();
  server->notify("end");  // nobody connected: nothing happens
  std::promise<void> stopped;
  server->on_stop([&] { stopped.set_value(); });
  Peer extension = host();
  extension.write(R"({"op":"stop"})" "\n");
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
  server->notify("end");
  EXPECT_EQ(extension.read_line(), R"({"id":0,"op":"end"})");
}

TEST_F(Bridge, TheLastReferenceMayGoOnTheServersOwnThread) {
  start();
  Peer extension = host();
  std::promise<void> dropped;
  server->on_stop([this, &dropped] {
    server.reset();
    dropped.set_value();
  });
  extension.write(R"({"op":"stop"})" "\n");
  EXPECT_EQ(dropped.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(extension.closed());
}

TEST_F(Bridge, ALostHostIsNoLongerConnected) {
  start();
  {
    Peer extension = host();
  }
  for (int i = 0; i < 500 && server->connected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(server->connected());
}

TEST_F(Bridge, CloseStopsListeningButKeepsTheConnection) {
  start();
  Peer extension = host();
  server->close();
  EXPECT_EQ(dial(dir.path()).error().text, "Orvane Link is not running");
  auto answer = call_async("tabs", json::object());
  EXPECT_TRUE(extension.read_line());
  extension.write(R"({"id":1,"ok":true,"result":3})" "\n");
  EXPECT_EQ(answer.get().value(), 3);
}

// Fake browsers on PATH: each records its name and arguments and starts nothing.
class Waking : public Bridge {
 protected:
  void SetUp() override { fs::create_directories(bin); }
  void TearDown() override { forget_fake_browsers(); }

  void fake_browser(const std::string& name) { olink::bridge::fake_browser(bin, name); }

  fs::path record() const { return bin / "started"; }
  std::vector<std::string> started() {
    return fs::exists(record()) ? olink::testing::read_lines(record()) : std::vector<std::string>{};
  }
};

TEST_F(Waking, NoBrowserAnywhereIsNoExtension) {
  start();
  EXPECT_EQ(server->call(core::Context::background(), "tabs", json::object()).error().text,
            no_extension_error().text);
}

TEST_F(Waking, ABrowserIsStartedOnceAndTheExtensionThatNeverComesIsNotInstalled) {
  fake_browser("chromium");
  fake_browser("microsoft-edge");
  start({.launch_wait = 300ms, .relaunch_after = 60s, .check_every = 20ms});
  auto first = server->call(core::Context::background(), "tabs", json::object());
  EXPECT_EQ(first.error().text, not_installed_error().text);
  // The launch's deadline has passed: the second call gives up at once, starting nothing.
  auto second = server->call(core::Context::background(), "tabs", json::object());
  EXPECT_EQ(second.error().text, not_installed_error().text);
  ASSERT_TRUE(olink::testing::eventually([this] { return !started().empty(); }, 10s));
  EXPECT_TRUE(olink::testing::read_text(record()).ends_with("\n"));
  EXPECT_EQ(started(), std::vector<std::string>{found_as("chromium") + " --new-window data:text/html,<title>Orvane</title>"});
}

TEST_F(Waking, AfterTheRelaunchPeriodABrowserIsStartedAgain) {
  fake_browser("google-chrome");
  start({.launch_wait = 50ms, .relaunch_after = 0ms, .check_every = 10ms});
  EXPECT_FALSE(server->call(core::Context::background(), "tabs", json::object()));
  std::this_thread::sleep_for(5ms);  // strictly more than the period
  EXPECT_FALSE(server->call(core::Context::background(), "tabs", json::object()));
  // A started browser records itself in its own time, maybe after the call gave up.
  EXPECT_TRUE(olink::testing::eventually([this] { return started().size() >= 2; }, 10s));
  EXPECT_EQ(started().size(), 2u);
}

TEST_F(Waking, EdgeFirstOnlyWhenItSaidHelloLast) {
  for (const char* name : {"google-chrome-stable", "microsoft-edge-stable"}) fake_browser(name);
  olink::testing::write_text(dir / "browser", "edge\n");
  start({.launch_wait = 50ms, .relaunch_after = 60s, .check_every = 10ms});
  EXPECT_FALSE(server->call(core::Context::background(), "tabs", json::object()));
  // Started browsers record themselves in their own time: the first before the second starts.
  ASSERT_TRUE(olink::testing::eventually([this] { return !started().empty(); }, 10s));
  olink::testing::write_text(dir / "browser", "chrome\n");
  start({.launch_wait = 50ms, .relaunch_after = 60s, .check_every = 10ms});
  EXPECT_FALSE(server->call(core::Context::background(), "tabs", json::object()));
  EXPECT_TRUE(olink::testing::eventually([this] { return started().size() >= 2; }, 10s));
  auto lines = started();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(found_as("microsoft-edge-stable") + " ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(found_as("google-chrome-stable") + " ")) << lines[1];
}

TEST_F(Waking, TheRequestGoesOutOnceTheExtensionConnects) {
  fake_browser("chromium-browser");
  start();
  auto answer = call_async("tabs", json::object());
  for (int i = 0; i < 1000 && started().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(started().size(), 1u);
  Peer extension(std::move(*dial(dir.path())));
  EXPECT_EQ(extension.read_line(), R"({"args":{},"id":1,"op":"tabs"})");
  extension.write(R"({"id":1,"ok":true,"result":"woken"})" "\n");
  EXPECT_EQ(answer.get().value(), "woken");
}

TEST_F(Waking, AStartedBrowserHoldsNoSocketOfTheBridge) {
  if (!kSocketsListedThroughProc) GTEST_SKIP() << "a started program lists the sockets it was given through /proc";
  // Lists the sockets it was given: a listener kept open by a browser would outlive the
  // program and leave hosts waiting on a port nobody serves.
  olink::testing::write_text(bin / "chromium", "#!/bin/sh\nfor f in /proc/$$/fd/*; do [ -S \"$f\" ] && echo \"$f\"; done >> '" +
                                                   record().string() + "'\necho started >> '" + record().string() + "'\n");
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  start({.launch_wait = 50ms, .relaunch_after = 60s, .check_every = 10ms});
  {
    Peer gone = host();
  }
  for (int i = 0; i < 500 && server->connected(); ++i) std::this_thread::sleep_for(10ms);
  Peer stranger = Peer::connect(port());  // accepted, its first line awaited
  EXPECT_FALSE(server->call(core::Context::background(), "tabs", json::object()));
  EXPECT_EQ(started(), std::vector<std::string>{"started"});
}

TEST_F(Waking, TheCallersEndStopsTheWait) {
  fake_browser("chromium");
  start();
  auto answer = call_async("tabs", json::object(), 100ms);
  EXPECT_EQ(answer.get().error().text, not_installed_error().text);
}

}  // namespace
}  // namespace olink::bridge
