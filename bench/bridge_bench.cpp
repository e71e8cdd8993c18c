// Browser calls through the whole chain: the policy, the bridge server, the real
// orvane-link as native-messaging host, and at the far end either our test extension
// in a headless Chromium or an echo of our own on the host's standard input and output.
// The difference between the two is the browser's own time. Prints p50/p99 of 200
// sequential calls each (after 20 to warm up).
//
//   bridge_bench [calls]   (default 200)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "bridge/bridge.h"
#include "config/config.h"
#include "core/decode.h"
#include "core/wire.h"
#include "platform/process.h"
#include "policy/policy.h"
#include "testing/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace olink;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kChromium[] = "/usr/lib/chromium/chromium";
constexpr char kTestExtension[] = "chrome-extension://ncnjhgejbecofcmdgmealgijjcpbopac/";

bool read_exactly(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, data, n);
    if (got <= 0) return false;
    data += got, n -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_frame(int fd, const std::string& message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string out{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                  static_cast<char>(n >> 24)};
  out += message;
  (void)!::write(fd, out.data(), out.size());
}

// The host process with an echo where the browser would be: it says hello, then
// answers every request with its operation and arguments, as the test extension does.
class EchoBrowser {
 public:
  EchoBrowser() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{OLINK_EXECUTABLE, kTestExtension};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_host_ = in[1];
    from_host_ = out[0];
    write_frame(to_host_, R"({"op":"hello","browser":"chrome"})");
    echo_ = std::thread([this] { echo(); });
  }

  ~EchoBrowser() {
    ::close(to_host_);  // the end of input ends the host
    int status = 0;
    ::waitpid(pid_, &status, 0);
    echo_.join();
    ::close(from_host_);
  }

 private:
  void echo() {
    for (;;) {
      unsigned char header[4];
      if (!read_exactly(from_host_, reinterpret_cast<char*>(header), 4)) return;
      std::string message(header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24, '\0');
      if (!read_exactly(from_host_, message.data(), message.size())) return;
      json request = json::parse(message);
      if (request.value("id", 0) == 0) continue;
      json reply{{"id", request["id"]}, {"ok", true}, {"result", {{"op", request["op"]}, {"args", request["args"]}}}};
      write_frame(to_host_, reply.dump());
    }
  }

  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  std::thread echo_;
};

// Headless Chromium with the test extension, whose host is the real executable.
class ChromiumBrowser {
 public:
  explicit ChromiumBrowser(const fs::path& profile) {
    json host{{"allowed_origins", {kTestExtension}}, {"description", "Orvane Link"}, {"name", bridge::kHostName},
              {"path", OLINK_EXECUTABLE}, {"type", "stdio"}};
    testing::write_text(profile / "NativeMessagingHosts/com.brask.orvane.json", host.dump(2));
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", kChromium, "--headless=new",
                                  "--user-data-dir=" + profile.string(), "--load-extension=" OLINK_TEST_EXTENSION,
                                  "--no-first-run", "--disable-gpu", "--disable-background-networking",
                                  "--disable-component-update", "--password-store=basic"};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    auto started = platform::Child::start({.argv = argv});
    if (!started) throw std::runtime_error(started.error().text);
    child_ = std::move(*started);
  }
  ~ChromiumBrowser() {
    child_->signal(SIGTERM);
    child_->wait(15s);
  }

 private:
  std::unique_ptr<platform::Child> child_;
};

struct Figures {
  double p50_ms = 0;
  double p99_ms = 0;
  int failed = 0;
};

Figures measure(policy::Policy& policy, int calls) {
  const policy::Call call{.name = "browser", .arguments = R"({"action":"snapshot","tab":1})", .level = 3};
  std::vector<double> ms;
  Figures out;
  for (int i = -20; i < calls; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto answer = policy.handle(core::Context::background(), call);
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!answer) ++out.failed;
    if (i >= 0) ms.push_back(took);
  }
  std::sort(ms.begin(), ms.end());
  out.p50_ms = ms[ms.size() / 2];
  out.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return out;
}

void print(const std::string& name, const Figures& f) {
  std::cout << name << ": p50 " << f.p50_ms << " ms, p99 " << f.p99_ms << " ms, failed " << f.failed << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int calls = argc > 1 ? std::stoi(argv[1]) : 200;
  testing::FakeHome home;
  testing::TempDir no_browsers;  // the bridge must never start a browser of its own here
  testing::ScopedEnv path("PATH", no_browsers.str());
  config::Config c{.server = "https://orvane.test", .device_id = "bench", .relay_url = "https://orvane.test",
                   .level = 3};
  c.folders = {(home.home() / "Orvane").string()};
  fs::create_directories(home.home() / "Orvane");
  if (!config::save(c)) return 1;
  auto started = bridge::Server::start(home.home() / ".orvane");
  if (!started) {
    std::cerr << started.error().text << "\n";
    return 1;
  }
  std::shared_ptr<bridge::Server> server = *started;
  auto sessions = session::Manager::create({});
  sessions->start_planned("bench", 30min, true, std::nullopt);
  auto policy = policy::Policy::create({.session = sessions, .browser = server});
  const auto connected = [&] {
    for (int i = 0; i < 3000 && !server->connected(); ++i) std::this_thread::sleep_for(10ms);
    return server->connected();
  };
  {
    EchoBrowser echo;
    if (!connected()) return 1;
    print("host + echo", measure(*policy, calls));
  }
  for (int i = 0; i < 300 && server->connected(); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(kChromium)) {
    std::cout << "Chromium is not installed: no figures through the browser\n";
    return 0;
  }
  testing::TempDir profile;
  ChromiumBrowser chromium(profile.path());
  if (!connected()) {
    std::cerr << "the extension did not connect\n";
    return 1;
  }
  print("host + Chromium extension", measure(*policy, calls));
  return 0;
}
