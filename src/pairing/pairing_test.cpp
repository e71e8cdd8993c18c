// Pairing against a stand-in for the service on a loopback port, with the device key
// in memory and every file in a home of the test's own.
#include "pairing/pairing.h"

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "audit/audit.h"
#include "core/base64.h"
#include "index/index.h"
#include "pairing/host_name.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "testing/http_stand_in.h"
#include "testing/memory_credentials.h"
#include "testing/testing.h"

namespace olink::pairing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kDeviceId[] = "dev-1";
constexpr char kCodeError[] = "that code is wrong or has expired; start again in Orvane";
// Quick polls, and a deadline that a pairing that works never meets.
constexpr Timings kQuick{.poll = 20ms, .deadline = 60s};

using Seen = olink::testing::HttpRequest;
using Reply = olink::testing::HttpReply;

// The service's side: answers the start request with `start`, each poll with the next
// of `polls` (the last one again once they run out), anything else with 200, one
// connection at a time; keeps every request it saw.
class StandIn {
 public:
  StandIn(Reply start, std::vector<Reply> polls) : start_(std::move(start)), polls_(std::move(polls)) {}
  std::string base() const { return server_.base(); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Reply answer(Seen request) {
    std::lock_guard<std::mutex> lock(mu_);
    bool is_poll = request.method == "GET";
    bool is_start = request.method == "POST";
    seen_.push_back(std::move(request));
    if (is_start) return start_;
    if (!is_poll || polls_.empty()) return {};
    Reply reply = polls_[std::min(next_poll_, polls_.size() - 1)];
    ++next_poll_;
    return reply;
  }

  const Reply start_;
  const std::vector<Reply> polls_;
  std::mutex mu_;
  std::size_t next_poll_ = 0;  // guarded by mu_
  std::vector<Seen> seen_;     // guarded by mu_
  // Last: it stops answering before the rest goes.
  olink::testing::HttpStandIn server_{[this](Seen request) { return answer(std::move(request)); }};
};

// An address where nothing listens: a port the system gave out and took back.
std::string nothing_listens() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return fmt::format("http://127.0.0.1:{}", acceptor.local_endpoint().port());
}

json approver(const std::string& credential_id) {
  return {{"credentialId", credential_id},
          {"key", {{"kty", "EC"}, {"crv", "P-256"}, {"x", "abc"}, {"y", "def"}}},
          {"rpId", "orvane.test"},
          {"origin", "https://orvane.test"}};
}

Reply status(const std::string& text, const std::string& credential_id = "cred-1") {
  json body = {{"status", text}, {"relayUrl", "http://relay.test"}};
  if (text != "waiting") body["approver"] = approver(credential_id);
  return {200, body.dump()};
}

Reply answered(int code, std::string body = "") { return {code, std::move(body)}; }

const Reply kStarted = answered(200, json{{"deviceId", kDeviceId}}.dump());

// Whether `target` is the signed address of the device for `purpose`: "sig" is the
// public key's signature over "[<purpose>.]<device id>.<ts>".
::testing::AssertionResult signed_for(const std::string& target, const std::string& purpose,
                                    const std::string& public_key) {
  const std::string prefix = std::string("/api/link/pair/") + kDeviceId + "?ts=";
  std::size_t sig_at = target.find("&sig=");
  if (!target.starts_with(prefix) || sig_at == std::string::npos) {
    return ::testing::AssertionFailure() << "not a signed address: " << target;
  }
  std::string ts = target.substr(prefix.size(), sig_at - prefix.size());
  if (ts.empty() || ts.find_first_not_of("0123456789") != std::string::npos) {
    return ::testing::AssertionFailure() << "ts is not a number: " << target;
  }
  std::string message = std::string(kDeviceId) + "." + ts;
  if (!purpose.empty()) message = purpose + "." + message;
  auto signature = core::base64url_decode(target.substr(sig_at + 5));
  auto raw_key = core::base64url_decode(public_key);
  if (!signature || !raw_key || !keys::verify(*raw_key, message, *signature)) {
    return ::testing::AssertionFailure() << "not signed over \"" << message << "\": " << target;
  }
  return ::testing::AssertionSuccess();
}

class Pairing : public ::testing::Test {
 protected:
  // Pairs with the service at `server`, keeping the words shown.
  core::Result<config::Config> pair_with(const std::string& server, const std::string& code, Timings timings = kQuick) {
    return pair(core::Context::background(), server, code,
                [this](const std::string& words) { phrases.push_back(words); }, timings, store);
  }

  // The public key the start request sent.
  static std::string sent_key(StandIn& service) {
    return json::parse(service.seen().front().body)["publicKey"].get<std::string>();
  }

  std::vector<std::string> audit_lines() { return olink::testing::read_lines(*audit::path()); }

  olink::testing::FakeHome home;
  olink::testing::MemoryCredentials store;
  std::vector<std::string> phrases;  // shown on the pairing's thread, which is this one
};

TEST_F(Pairing, SendsThisComputerAndStoresThePairing) {
  StandIn service(kStarted, {status("waiting"), {500, ""}, {200, "not json"}, status("confirming"),
                             status("confirming"), status("active")});
  auto paired = pair_with(service.base() + "//", "123 456");
  ASSERT_TRUE(paired) << paired.error().text;

  std::vector<Seen> seen = service.seen();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/link/pair");
  EXPECT_EQ(seen[0].content_type, "application/json");
  nlohmann::ordered_json start = nlohmann::ordered_json::parse(seen[0].body);
  std::vector<std::string> keys_sent;
  for (const auto& [key, value] : start.items()) keys_sent.push_back(key);
  EXPECT_EQ(keys_sent, (std::vector<std::string>{"code", "name", "os", "publicKey"}));
  EXPECT_EQ(start["code"], "123456");
  EXPECT_EQ(start["name"], host_name());
  EXPECT_EQ(start["os"], platform::os_name());
  std::string public_key = start["publicKey"];
  EXPECT_EQ(public_key.size(), 43u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_TRUE(signed_for(seen[i].target, "", public_key));
  }

  // The words once, for the first status past "waiting"; the key they cover is the one stored.
  config::Config wanted;
  ASSERT_TRUE(config::read_approver(approver("cred-1"), wanted.approver));
  EXPECT_EQ(phrases, std::vector<std::string>{phrase(public_key, "cred-1", wanted.approver.key)});
  auto key = keys::load(keys::kDeviceLabel, store);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(keys::public_key_text(*key), public_key);

  auto folder = config::default_folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  auto saved = config::load();
  ASSERT_TRUE(saved && saved->has_value());
  for (const config::Config& c : {*paired, **saved}) {
    EXPECT_EQ(c.server, service.base());
    EXPECT_EQ(c.device_id, kDeviceId);
    EXPECT_EQ(c.relay_url, "http://relay.test");
    EXPECT_EQ(config::approver_json(c.approver), config::approver_json(wanted.approver));
    EXPECT_TRUE(c.approvers.empty());
    EXPECT_EQ(c.level, 1);
    EXPECT_EQ(c.folders, std::vector<std::string>{folder->string()});
  }
  auto log = audit_lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"("action":"paired")"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(R"("device":"dev-1")"), std::string::npos) << log[0];
}

TEST_F(Pairing, ActiveRightAfterWaitingStillShowsTheWordsOnce) {
  StandIn service(kStarted, {status("waiting"), status("active")});
  ASSERT_TRUE(pair_with(service.base(), "123456"));
  EXPECT_EQ(phrases.size(), 1u);
}

// Every way a pairing fails leaves no configuration and no device key behind.
TEST_F(Pairing, FailuresStoreNothing) {
  struct Case {
    std::string name;
    std::string code;
    Reply start;
    std::vector<Reply> polls;
    std::string error;       // the whole text, or its beginning when `prefix`
    bool prefix = false;
    std::size_t requests;    // seen by the service
    Timings timings = kQuick;
    bool at_least = false;   // polls until the deadline: as many as the machine's pace allows
  };
  const Case cases[] = {
      {"five digits", "12345", kStarted, {}, kCodeError, false, 0},
      {"seven digits", "1234567", kStarted, {}, kCodeError, false, 0},
      {"digits of another script", "\u0661\u0662\u0663\u0664\u0665\u0666", kStarted, {}, kCodeError, false, 0},
      {"start refused", "123456", answered(400), {}, kCodeError, false, 1},
      {"start unknown", "123-456", answered(404), {}, kCodeError, false, 1},
      {"device id of the wrong type", "123456", answered(200, R"({"deviceId":5})"), {},
       R"(the pairing answer is not valid: wrong type for "deviceId")", false, 1},
      {"start answer not JSON", "123456", answered(200, "<html>"), {}, "", true, 1},
      {"another passkey after the words", "123456", kStarted, {status("confirming"), status("active", "cred-2")},
       "the passkey changed after the check words were shown; start again in Orvane", false, 3},
      {"only waiting", "123456", kStarted, {status("waiting")}, "pairing timed out; start again in Orvane", false, 2,
       {.poll = 20ms, .deadline = 200ms}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn service(c.start, c.polls);
    auto paired = pair_with(service.base(), c.code, c.timings);
    ASSERT_FALSE(paired);
    if (c.prefix) {
      EXPECT_TRUE(paired.error().text.starts_with(c.error)) << paired.error().text;
    } else {
      EXPECT_EQ(paired.error().text, c.error);
    }
    if (c.at_least) {
      EXPECT_GE(service.seen().size(), c.requests);
    } else {
      EXPECT_EQ(service.seen().size(), c.requests);
    }
    EXPECT_TRUE(store.secrets.empty());
    EXPECT_FALSE(config::load().value());
  }
}

TEST_F(Pairing, UnreachableServiceIsNamedWithoutTrailingSlashes) {
  std::string address = nothing_listens();
  auto paired = pair(core::Context::background(), address + "/", "123456", [](const std::string&) {}, kQuick, store);
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().text, "Orvane is not reachable at " + address);
}

TEST_F(Pairing, EndingTheContextEndsTheWait) {
  StandIn service(kStarted, {status("waiting")});
  core::CancelScope scope = core::with_cancel(core::Context::background());
  std::thread canceller([&] {
    olink::testing::eventually([&] { return service.seen().size() >= 2; }, 30s);
    scope.cancel();
  });
  auto paired = pair(scope.context(), service.base(), "123456", [](const std::string&) {}, kQuick, store);
  canceller.join();
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().text, scope.context().err()->text);
  EXPECT_FALSE(config::load().value());
}

// Unpairing tells the service when it can, and forgets every local trace either way.
TEST_F(Pairing, UnpairForgetsWhetherOrNotTheServiceAnswers) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "reachable" : "unreachable");
    StandIn service(kStarted, {status("active")});
    ASSERT_TRUE(pair_with(service.base(), "123456"));
    if (!reachable) {
      config::Config c = **config::load();
      c.server = nothing_listens();
      ASSERT_TRUE(config::save(c));
    }
    olink::testing::write_text(config::dir() / "approvals.json", "{}");
    auto index_dir = index::Index::dir();
    ASSERT_TRUE(index_dir);
    fs::create_directories(*index_dir);
    olink::testing::write_text(*index_dir / "index.gob", "x");

    ASSERT_TRUE(unpair(store));
    if (reachable) {
      Seen last = service.seen().back();
      EXPECT_EQ(last.method, "DELETE");
      EXPECT_TRUE(signed_for(last.target, "unpair", sent_key(service)));
    }
    EXPECT_FALSE(config::load().value());
    EXPECT_FALSE(fs::exists(config::dir() / "approvals.json"));
    EXPECT_FALSE(fs::exists(*index_dir));
    EXPECT_TRUE(store.secrets.empty());
    EXPECT_NE(audit_lines().back().find(R"("action":"unpaired")"), std::string::npos) << audit_lines().back();
  }
}

TEST_F(Pairing, ForgetWithNothingStoredSucceeds) {
  EXPECT_TRUE(forget(store));
  EXPECT_TRUE(store.secrets.empty());
}

// A file that cannot be deleted stops forgetting there, with its path, and what
// comes after it stays.
TEST_F(Pairing, ForgetStopsAtAFileItCannotDelete) {
  fs::path blocked = config::dir() / "config.json";
  fs::create_directories(blocked);
  olink::testing::write_text(blocked / "inside", "x");
  olink::testing::write_text(config::dir() / "approvals.json", "{}");
  auto forgotten = forget(store);
  ASSERT_FALSE(forgotten);
  EXPECT_TRUE(forgotten.error().text.starts_with("remove " + blocked.string() + ": ")) << forgotten.error().text;
  EXPECT_TRUE(fs::exists(config::dir() / "approvals.json"));
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name the start request sends is the one the system's own `hostname` prints, up to
// case, which host names do not keep apart (Wine's prints it upper-cased).
TEST(HostName, IsTheNameTheSystemGoesBy) {
  auto printed = platform::run_process({.argv = {"hostname"}, .timeout = 30s});
  if (!printed || !printed->exited || printed->exit_code != 0) SKIP_OUTSIDE_CI("no hostname program here");
  std::string expected = printed->output;
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back()))) expected.pop_back();
  std::string name = host_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_EQ(lower_case(name), lower_case(expected));
}

}  // namespace
}  // namespace olink::pairing
