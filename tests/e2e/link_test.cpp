// The pairing exchange and the relay link in this process, against the dev service.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "core/wire.h"
#include "keys/keys.h"
#include "pairing/pairing.h"
#include "relay/relay.h"
#include "tests/support/harness.h"

namespace olink::e2e {
namespace {

using nlohmann::json;

constexpr pairing::Timings kQuickPolls{.poll = std::chrono::milliseconds(50), .deadline = 20s};

class InProcess : public ::testing::Test {
 protected:
  // Starts pairing on a thread; gives the device id once the service knows it.
  std::string start_pairing() {
    code = service.control("code")["code"];
    pairing_result = std::async(std::launch::async, [this] {
      return pairing::pair(core::Context::background(), service.base(), code,
                           [this](const std::string& phrase) { show(phrase); }, kQuickPolls);
    });
    return service.device_of_code(code, 10s);
  }

  std::string pair() {
    std::string id = start_pairing();
    service.control("approve", {{"deviceId", id}, {"approver", test_approver()}});
    service.control("activate", {{"deviceId", id}});
    EXPECT_TRUE(pairing_result.get());
    return id;
  }

  // The pairing shows its phrase on its own thread while the test looks.
  void show(const std::string& phrase) {
    std::lock_guard<std::mutex> guard(phrases_mu);
    phrases.push_back(phrase);
  }
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> guard(phrases_mu);
    return phrases;
  }

  testing::FakeHome home;
  testing::ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  DevService service;
  std::string code;
  std::mutex phrases_mu;
  std::vector<std::string> phrases;  // guarded by phrases_mu
  std::future<core::Result<config::Config>> pairing_result;
};

TEST_F(InProcess, PhraseOnceAndFailedPollsCostOnePoll) {
  std::string id = start_pairing();
  service.control("status", {{"deviceId", id}, {"failPolls", 2}});
  service.control("approve", {{"deviceId", id}, {"approver", test_approver()}});
  service.control("status", {{"deviceId", id}, {"status", "confirming"}});
  ASSERT_TRUE(eventually([&] { return shown().size() == 1; }, 10s));
  int polls = service.device(id)["polls"];
  ASSERT_TRUE(eventually([&] { return service.device(id)["polls"] >= polls + 2; }, 10s));
  service.control("activate", {{"deviceId", id}});
  auto paired = pairing_result.get();
  ASSERT_TRUE(paired) << paired.error().text;
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], service.device(id)["phrase"]);
  EXPECT_EQ(paired->level, 1);
  EXPECT_EQ(paired->folders, std::vector<std::string>{(home.home() / "Orvane").string()});
  EXPECT_TRUE(paired->approvers.empty());
  EXPECT_EQ(paired->relay_url, service.base());
  auto log = testing::read_lines(home.home() / ".orvane/audit.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"("action":"paired")"), std::string::npos);
  EXPECT_NE(log[0].find(R"("device":")" + id + "\""), std::string::npos);
}

TEST_F(InProcess, UnpairForgetsEvenWhenTheServiceIsUnreachable) {
  pair();
  config::Config c = **config::load();
  c.server = "http://127.0.0.1:1";
  ASSERT_TRUE(config::save(c));
  testing::write_text(config::dir() / "approvals.json", "{}");
  std::filesystem::create_directories(home.home() / ".orvane/index");
  ASSERT_TRUE(pairing::unpair());
  EXPECT_FALSE(config::load().value());
  EXPECT_FALSE(std::filesystem::exists(config::dir() / "approvals.json"));
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".orvane/index"));
  // No keyring answers here: with the file gone, that is what loading says.
  EXPECT_TRUE(keys::load(keys::kDeviceLabel).error().text.starts_with("the keyring did not answer"))
      << keys::load(keys::kDeviceLabel).error().text;
  EXPECT_NE(testing::read_lines(home.home() / ".orvane/audit.log").back().find(R"("action":"unpaired")"),
            std::string::npos);
}

// The check words cover one passkey: a status that names another one afterwards, with
// "active" or before it, fails the pairing and nothing is stored.
TEST_F(InProcess, AnotherPasskeyAfterTheWordsFailsAndStoresNothing) {
  const std::vector<std::pair<std::string, json>> swaps = {
      {"credentialId", "cred-swapped"},
      {"key", {{"kty", "EC"}, {"crv", "P-256"}, {"x", "swapped"}, {"y", "abc"}}},
      {"origin", "http://127.0.0.2"},
  };
  for (const auto& [field, value] : swaps) {
    phrases.clear();
    std::string id = start_pairing();
    service.control("approve", {{"deviceId", id}, {"approver", test_approver()}});
    ASSERT_TRUE(eventually([&] { return shown().size() == 1; }, 10s)) << field;
    json swapped = test_approver();
    swapped[field] = value;
    service.control("approve", {{"deviceId", id}, {"approver", swapped}});
    service.control("activate", {{"deviceId", id}});
    auto paired = pairing_result.get();
    ASSERT_FALSE(paired) << field;
    EXPECT_EQ(paired.error().text, "the passkey changed after the check words were shown; start again in Orvane");
    EXPECT_FALSE(config::load().value()) << field;
    EXPECT_FALSE(std::filesystem::exists(config::dir() / "device.key")) << field;
  }
}

TEST_F(InProcess, PairingTimesOut) {
  code = service.control("code")["code"];
  auto paired = pairing::pair(core::Context::background(), service.base(), code, [](const std::string&) {},
                              {.poll = std::chrono::milliseconds(20), .deadline = std::chrono::milliseconds(200)});
  EXPECT_EQ(paired.error().text, "pairing timed out; start again in Orvane");
  EXPECT_FALSE(config::load().value());
}

class Linked : public InProcess {
 protected:
  void SetUp() override {
    device_id = pair();
    auto key = keys::load(keys::kDeviceLabel);
    ASSERT_TRUE(key);
    options = {.url = service.base() + "//",
               .device_id = device_id,
               .key = *key,
               .handle = [this](const core::Context& ctx, const policy::Call& call) { return handle(ctx, call); },
               .hello = [this] { return relay::Hello{.level = level.load(), .version = "test"}; },
               .log = [this](const std::string& line) {
                 std::lock_guard<std::mutex> guard(mu);
                 lines.push_back(line);
               }};
  }

  void TearDown() override {
    scope.cancel();
    if (link.valid()) {
      EXPECT_TRUE(link.get());
    }
  }

  void start() {
    link = std::async(std::launch::async, [this] { return relay::run(scope.context(), options); });
    ASSERT_TRUE(eventually([&] { return service.device(device_id)["connected"] == true; }, 10s));
  }

  virtual policy::Answer handle(const core::Context&, const policy::Call& call) {
    nlohmann::ordered_json out;
    out["name"] = call.name;
    out["arguments"] = call.arguments;
    out["level"] = call.level;
    out["approval"] = call.approval;
    if (call.name == "slow") std::this_thread::sleep_for(500ms);
    if (call.name == "fail") return core::fail("it did not work");
    return out;
  }

  json call_text(const std::string& payload) {
    return service.control_text("call", R"({"deviceId":")" + device_id + R"(","payload":)" + payload + "}");
  }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> guard(mu);
    return lines;
  }

  std::string device_id;
  relay::Options options;
  std::atomic<int> level{1};
  core::CancelScope scope = core::with_cancel(core::Context::background());
  std::future<core::Status> link;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(Linked, CallsKeepTheirTextsAndLevels) {
  start();
  json answer = call_text(R"({"params":{"name":"echo","arguments":{"n": 1.0, "e":1e3}},"approval":null})");
  EXPECT_EQ(answer["type"], "result");
  EXPECT_EQ(answer["result"]["arguments"], R"({"n": 1.0, "e":1e3})");
  EXPECT_EQ(answer["result"]["level"], 0);
  EXPECT_EQ(answer["result"]["approval"], "null");
  answer = call_text(R"({"params":{"name":"echo"},"level":3})");
  EXPECT_EQ(answer["result"]["arguments"], "");
  EXPECT_EQ(answer["result"]["level"], 3);
  EXPECT_EQ(call_text(R"({"params":{"name":"fail"}})")["error"], "it did not work");
  for (const char* bad : {R"({"level":3})", R"({"params":{"name":""}})", R"({"params":{"name":"x"},"level":"3"})"}) {
    answer = call_text(bad);
    EXPECT_EQ(answer["error"], "invalid call") << bad;
    EXPECT_EQ(answer["type"], "result");
  }
}

TEST_F(Linked, RepliesInTheOrderCallsFinish) {
  start();
  auto slow = std::async(std::launch::async, [&] {
    json answer = call_text(R"({"params":{"name":"slow"}})");
    return std::make_pair(answer, std::chrono::steady_clock::now());
  });
  std::this_thread::sleep_for(50ms);
  json fast = call_text(R"({"params":{"name":"fast"}})");
  auto fast_done = std::chrono::steady_clock::now();
  auto [slow_answer, slow_done] = slow.get();
  EXPECT_EQ(fast["result"]["name"], "fast");
  EXPECT_EQ(slow_answer["result"]["name"], "slow");
  EXPECT_LT(fast_done, slow_done);
  EXPECT_NE(fast["id"], slow_answer["id"]);
}

TEST_F(Linked, PendingChangeIsAnnouncedRightAfterTheFirstHello) {
  // Signals made while one is pending count once.
  options.changed = std::make_shared<core::SignalQueue>();
  options.changed->notify();
  options.changed->notify();
  level = 2;
  start();
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["hellos"].size() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service.device(device_id)["hellos"].size(), 2u);
  level = 3;
  options.changed->notify();
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["hellos"].size() == 3; }, 5s));
  EXPECT_EQ(service.device(device_id)["hellos"][2]["level"], 3);
}

TEST_F(Linked, WatchStartsAndStopsTheStream) {
  std::vector<bool> seen;
  std::mutex seen_mu;
  options.watch = [&](const core::Context& ctx, bool on, relay::Send send) {
    std::lock_guard<std::mutex> guard(seen_mu);
    seen.push_back(on);
    if (on) {
      // Called on the reading task: sending waits for the writer, so it goes on a task of its own.
      std::thread([ctx, send] {
        nlohmann::ordered_json state;
        state["type"] = "watching";
        state["state"] = "no-session";
        EXPECT_TRUE(send(state));
        EXPECT_FALSE(ctx.done());
      }).detach();
    }
  };
  start();
  service.control("watch", {{"deviceId", device_id}, {"on", true}});
  service.control("watch", {{"deviceId", device_id}});
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> guard(seen_mu);
        return seen.size() == 2;
      },
      5s));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["stream"].size() == 1; }, 5s));
  EXPECT_EQ(service.device(device_id)["stream"][0]["state"], "no-session");
}

TEST_F(Linked, OversizedMessageEndsTheConnection) {
  options.sleep = [](const core::Context& ctx, std::chrono::seconds) { return ctx.sleep_for(50ms); };
  start();
  std::string big(8 * 1024 * 1024, 'x');
  json answer = call_text(R"({"params":{"name":"echo","arguments":")" + big + R"("}})");
  EXPECT_TRUE(answer.contains("error"));
  ASSERT_TRUE(eventually(
      [&] {
        auto l = log_lines();
        return std::find(l.begin(), l.end(), "Connection lost; retrying in 1s.") != l.end();
      },
      10s));
  ASSERT_TRUE(eventually([&] { return service.device(device_id)["connections"] == 2; }, 10s));
}

}  // namespace
}  // namespace olink::e2e
