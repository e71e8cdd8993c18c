// The native-messaging host over real pipes, against a real loopback listener in the
// role of the running program, and end to end with the real server.
#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/test_peer.h"
#include "core/wire.h"
#include "testing/testing.h"

namespace olink::bridge {

// What the host tests ask of each system.
// One pipe, neither end inherited: its read end, then its write end.
std::pair<platform::Fd, platform::Fd> make_pipe();
// Writing to a pipe nobody reads gives an error instead of ending the process.
void ignore_broken_pipes();
// The relay's error when the browser stopped reading.
std::string broken_pipe_error();

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Peer;
using namespace std::chrono_literals;

// The 4-byte little-endian length that starts a message to the host.
std::string length_header(std::size_t length) {
  const auto n = static_cast<std::uint32_t>(length);
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
          static_cast<char>(n >> 24)};
}

std::string frame(std::string_view message) { return length_header(message.size()) + std::string(message); }

// The program's end: a loopback listener published in bridge.json like the server's.
class Program {
 public:
  explicit Program(const fs::path& dir) : listener_(detail::listen_loopback(port_)) {
    if (!listener_.valid()) throw std::runtime_error("listen failed");
    olink::testing::write_text(dir / "bridge.json",
                               R"({"port":)" + std::to_string(port_) + R"(,"secret":"s3cret"})");
  }

  Peer accept() { return Peer(detail::accept_one(listener_.get())); }
  int port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  Link listener_;
};

// The browser's end of the host's standard input and output.
class Browser {
 public:
  Browser() {
    std::tie(host_in_, to_host_) = make_pipe();
    std::tie(from_host_, host_out_) = make_pipe();
  }

  std::future<core::Status> start(const fs::path& dir) {
    return std::async(std::launch::async, [this, dir] {
      auto ended = host(dir, host_in_.get(), host_out_.get());
      // As when the host process exits.
      host_in_ = platform::Fd();
      host_out_ = platform::Fd();
      return ended;
    });
  }

  bool send(std::string_view bytes) { return static_cast<bool>(platform::write_all(to_host_.get(), bytes, "the pipe to the host")); }
  void end_input() { to_host_ = platform::Fd(); }
  void stop_reading() { from_host_ = platform::Fd(); }

  // One framed message from the host; none at the end of its output.
  std::optional<std::string> receive() {
    std::string header = read_exactly(4);
    if (header.size() < 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(header[i]);
    return read_exactly(n);
  }

  // Everything up to the end of the host's output.
  std::string rest() { return read_exactly(std::numeric_limits<std::size_t>::max()); }

 private:
  std::string read_exactly(std::size_t n) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
      auto got = platform::read_some(from_host_.get(), buffer, std::min(sizeof buffer, n - out.size()), "the pipe");
      if (!got || *got == 0) break;
      out.append(buffer, *got);
    }
    return out;
  }

  platform::Fd host_in_, to_host_, from_host_, host_out_;
};

class Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ignore_broken_pipes(); }
  olink::testing::TempDir dir;
  olink::testing::TempDir no_browsers;
  // A request without an extension would start one: never a real browser here.
  olink::testing::ScopedEnv path{"PATH", no_browsers.str()};
  Browser browser;
};

TEST_F(Host, WithoutTheProgramItSaysUnavailableOnce) {
  const auto unavailable = frame(R"({"error":"Orvane Link is not running","id":0,"op":"unavailable"})");
  Program closed(dir.path());
  const std::string dead_port = olink::testing::read_text(dir / "bridge.json");
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"no bridge.json", std::nullopt},
      {"not JSON", "{oops"},
      {"port 0", R"({"port":0,"secret":"x"})"},
      {"port as text", R"({"port":"80","secret":"x"})"},
  };
  for (const auto& [name, content] : cases) {
    fs::remove(dir / "bridge.json");
    if (content) olink::testing::write_text(dir / "bridge.json", *content);
    Browser fresh;
    auto ended = fresh.start(dir.path());
    EXPECT_EQ(ended.get().error().text, "Orvane Link is not running") << name;
    EXPECT_EQ(fresh.rest(), unavailable) << name;
  }
}

TEST_F(Host, AClosedPortIsNotRunning) {
  {
    Program gone(dir.path());
  }
  auto ended = browser.start(dir.path());
  EXPECT_EQ(ended.get().error().text, "Orvane Link is not running");
  EXPECT_EQ(json::parse(*browser.receive())["op"], "unavailable");
}

TEST_F(Host, PresentsTheSecretThenRelaysBothWays) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  Peer link = program.accept();
  EXPECT_EQ(link.read_line(), R"({"secret":"s3cret"})");
  browser.send(frame(R"({"op":"hello","browser":"chrome"})"));
  browser.send(frame(R"({"id":1,"ok":true})"));
  EXPECT_EQ(link.read_line(), R"({"op":"hello","browser":"chrome"})");
  EXPECT_EQ(link.read_line(), R"({"id":1,"ok":true})");
  link.write("{\"id\":0,\"op\":\"end\"}\n{\"a\":1}\n");
  EXPECT_EQ(browser.receive(), R"({"id":0,"op":"end"})");
  EXPECT_EQ(browser.receive(), R"({"a":1})");
  browser.end_input();
  EXPECT_TRUE(ended.get());
  EXPECT_TRUE(link.closed());
}

TEST_F(Host, TheProgramGoingAwayEndsItWithoutError) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  {
    Peer link = program.accept();
  }
  EXPECT_TRUE(ended.get());
  EXPECT_EQ(browser.receive(), std::nullopt);
}

TEST_F(Host, ALineOfOneMebibytePassesAndOneByteMoreEndsIt) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  Peer link = program.accept();
  link.read_line();
  const std::string largest(kMaxToBrowser, 'x');
  // Written on a thread: the pipe to the browser fills until the message is read.
  auto wrote = std::async(std::launch::async, [&] { return link.write(largest + "\n" + largest + "y\n"); });
  EXPECT_EQ(browser.receive(), largest);
  auto result = ended.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "message too large for the browser");
  EXPECT_EQ(browser.receive(), std::nullopt);
  wrote.get();
}

TEST_F(Host, AMessageOverTheBrowserLimitEndsItWithoutError) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  // Before the link: leaving early closes the link first, which ends the host and with
  // it a send still blocked on the full pipe.
  std::future<bool> sent;
  Peer link = program.accept();
  link.read_line();
  // The largest message, sent and checked in pieces: held, copied and compared whole,
  // its 64 MiB outlasted the read's deadline under ThreadSanitizer.
  sent = std::async(std::launch::async, [&] {
    const std::string piece(1 << 16, 'x');
    static_assert(kMaxFromBrowser % (1 << 16) == 0);
    bool ok = browser.send(length_header(kMaxFromBrowser));
    for (std::size_t left = kMaxFromBrowser; ok && left > 0; left -= piece.size()) ok = browser.send(piece);
    return ok;
  });
  ASSERT_TRUE(link.read_line_of(kMaxFromBrowser, 'x'));
  EXPECT_TRUE(sent.get());
  // A length that claims more than the limit: nothing is read or allocated for it.
  browser.send(std::string("\x01\x00\x00\x04", 4));  // 64 MiB + 1
  EXPECT_TRUE(ended.get());
  EXPECT_TRUE(link.closed());
}

TEST_F(Host, AHostileLengthEndsIt) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  Peer link = program.accept();
  link.read_line();
  browser.send("\xff\xff\xff\xff");
  EXPECT_TRUE(ended.get());
}

TEST_F(Host, ABrowserThatStopsReadingEndsItWithTheWriteError) {
  Program program(dir.path());
  auto ended = browser.start(dir.path());
  Peer link = program.accept();
  link.read_line();
  browser.stop_reading();
  link.write("{}\n");
  auto result = ended.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, broken_pipe_error());
}

// The whole chain: server, host over pipes, and a browser end answering.
TEST_F(Host, ThroughTheRealServer) {
  auto server = Server::start(dir.path());
  ASSERT_TRUE(server);
  auto ended = browser.start(dir.path());
  (*server)->on_company([] { return Company{"https://approve.example", "dev-1"}; });
  browser.send(frame(R"({"op":"hello","browser":"chrome"})"));
  for (int i = 0; i < 500 && !(*server)->connected(); ++i) std::this_thread::sleep_for(10ms);
  auto answer = std::async(std::launch::async, [&] {
    auto scope = core::with_timeout(core::Context::background(), 30s);
    return (*server)->call(scope.context(), "tabs", json{{"all", true}});
  });
  std::optional<std::string> request;
  // The company message may come before or after the request, as the hello races the call.
  while ((request = browser.receive()) && json::parse(*request)["op"] != "tabs") {
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, R"({"args":{"all":true},"id":1,"op":"tabs"})");
  browser.send(frame(R"({"id":1,"ok":true,"result":[1,2]})"));
  EXPECT_EQ(answer.get().value(), json::parse("[1,2]"));
  browser.end_input();
  EXPECT_TRUE(ended.get());
}

}  // namespace
}  // namespace olink::bridge
