#include "relay/relay.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/wire.h"
#include "relay/frames.h"

namespace olink::relay {
namespace {

using namespace std::chrono_literals;

TEST(Relay, Address) {
  EXPECT_EQ(address("https://relay.orvane.test", "dev-1"), "wss://relay.orvane.test/d/dev-1/connect");
  EXPECT_EQ(address("https://relay.orvane.test///", "dev-1"), "wss://relay.orvane.test/d/dev-1/connect");
  EXPECT_EQ(address("http://127.0.0.1:8080/", "d"), "ws://127.0.0.1:8080/d/d/connect");
}

TEST(Relay, HelloMessage) {
  EXPECT_EQ(core::to_wire(hello_message({.level = 2, .version = "0.4.8"})),
            R"({"level":2,"session":null,"type":"hello","version":"0.4.8"})");
  Hello with_session{.level = 3, .version = "dev"};
  with_session.session = HelloSession{.until = core::Time(std::chrono::seconds(1714564989)), .files = false};
  with_session.session->plan = HelloPlan{.commands = {"dir"}};
  std::string text = core::to_wire(hello_message(with_session));
  EXPECT_NE(text.find(R"("files":false,"plan":{"commands":["dir"]}})"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"({"level":3,"session":{"until":"2024-05-01T)")) << text;
}

// Every dial fails: the delays double up to 64 seconds and stay there.
TEST(Relay, BacksOffUntilCancelled) {
  std::vector<std::string> lines;
  std::vector<std::chrono::seconds> waits;
  auto scope = core::with_cancel(core::Context::background());
  Options options{.url = "http://127.0.0.1:1", .device_id = "d"};
  options.log = [&](const std::string& line) { lines.push_back(line); };
  options.sleep = [&](const core::Context&, std::chrono::seconds delay) {
    waits.push_back(delay);
    if (waits.size() == 8) scope.cancel();
    return waits.size() < 8;
  };
  EXPECT_TRUE(run(scope.context(), options));
  std::vector<std::string> want;
  for (const char* d : {"1s", "2s", "4s", "8s", "16s", "32s", "1m4s", "1m4s"}) {
    want.push_back(std::string("Connection lost; retrying in ") + d + ".");
  }
  EXPECT_EQ(lines, want);
}

TEST(Relay, CancelWhileWaitingReturnsAtOnce) {
  auto scope = core::with_cancel(core::Context::background());
  Options options{.url = "http://127.0.0.1:1", .device_id = "d", .log = [](const std::string&) {}};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    scope.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(scope.context(), options));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  canceller.join();
}

// The call read from the payload the frame parse kept is the one a parse of the
// payload's text gives, whatever the frame holds.
TEST(Relay, CallFromTheFrameParseIsTheCallOfThePayloadText) {
  struct Case {
    const char* frame;
    std::optional<policy::Call> want;
  };
  const Case cases[] = {
      {R"({"type":"call","id":"1","payload":{"params":{"name":"files.read","arguments":{"path":"a.txt", "n": 1.50}},"level":2}})",
       policy::Call{.name = "files.read", .arguments = R"({"path":"a.txt", "n": 1.50})", .level = 2}},
      {R"({"type":"call","id":"2","payload":{"params":{"name":"run"},"approval":{"sig":"x"}}})",
       policy::Call{.name = "run", .approval = R"({"sig":"x"})"}},
      {R"({"type":"call","id":"3","payload":{"params":{"name":"a"}},"payload":{"params":{"name":"b"}}})",
       policy::Call{.name = "b"}},
      {R"({"type":"call","id":"4"})", std::nullopt},
      {R"({"type":"call","id":"5","payload":null})", std::nullopt},
      {R"({"type":"call","id":"6","payload":[1]})", std::nullopt},
      {R"({"type":"call","id":"7","payload":{"params":{"name":7}}})", std::nullopt},
      {R"({"type":"call","id":"8","payload":{"params":{"name":"x"},"level":"2"}})", std::nullopt},
      {R"({"type":"call","id":"9","payload":{"params":{}}})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto frame = read_frame(c.frame);
    ASSERT_TRUE(frame) << c.frame;
    for (const auto& call : {parse_call(frame->payload, frame->payload_value), parse_call(frame->payload)}) {
      ASSERT_EQ(call.has_value(), c.want.has_value()) << c.frame;
      if (!call) continue;
      EXPECT_EQ(call->name, c.want->name) << c.frame;
      EXPECT_EQ(call->arguments, c.want->arguments) << c.frame;
      EXPECT_EQ(call->level, c.want->level) << c.frame;
      EXPECT_EQ(call->approval, c.want->approval) << c.frame;
    }
  }
}

TEST(Relay, DurationTexts) {
  EXPECT_EQ(duration_text(1s), "1s");
  EXPECT_EQ(duration_text(32s), "32s");
  EXPECT_EQ(duration_text(64s), "1m4s");
  EXPECT_EQ(duration_text(120s), "2m0s");
}

}  // namespace
}  // namespace olink::relay
