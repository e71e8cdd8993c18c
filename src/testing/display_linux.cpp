#include "testing/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace olink::testing {
namespace {

namespace fs = std::filesystem;

// Well above the numbers a person's sessions take.
constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 189;
constexpr int kReadyTimeoutMs = 15000;
constexpr int kEndTimeoutMs = 5000;

std::optional<std::string> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

bool display_taken(int number) {
  std::error_code ignored;
  return fs::exists("/tmp/.X" + std::to_string(number) + "-lock", ignored) ||
         fs::exists("/tmp/.X11-unix/X" + std::to_string(number), ignored);
}

bool reaped(pid_t pid) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

// Asks the server to end, so that it removes its lock file and socket; kills it when it
// does not in time.
void end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int waited_ms = 0; waited_ms < kEndTimeoutMs; waited_ms += 10) {
    if (reaped(pid)) return;
    ::usleep(10 * 1000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads what Xvfb writes to -displayfd once it takes connections: its display number and
// a line end, which must be read too (the server ends when it cannot write it). False
// when it ended first (the number was taken meanwhile).
bool wait_ready(int fd) {
  for (;;) {
    pollfd ready{.fd = fd, .events = POLLIN};
    if (::poll(&ready, 1, kReadyTimeoutMs) <= 0) throw std::runtime_error("Xvfb did not start in time");
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) return false;
    if (byte == '\n') return true;
  }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start Xvfb");
  return pid;
}

std::vector<std::string> arguments(int number, const Xvfb::Options& options, int ready_fd) {
  std::vector<std::string> args = {
      ":" + std::to_string(number),
      "-screen",
      "0",
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth),
      "-nolisten",
      "tcp",
      "-noreset",
      "-displayfd",
      std::to_string(ready_fd)};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  return args;
}

}  // namespace

std::optional<std::string> Xvfb::skip_reason() {
  if (find_xvfb() || std::getenv("CI") != nullptr) return std::nullopt;
  return "Xvfb is not installed (apt install xvfb); this test needs an X server of its own";
}

Xvfb::Xvfb() : Xvfb(Options{}) {}

Xvfb::Xvfb(Options options) {
  const std::optional<std::string> program = find_xvfb();
  if (!program) throw std::runtime_error("Xvfb is not installed");
  // Tried from a number the process id picks: tests running side by side then rarely
  // take the number another just gave up, whose server a test of that one's going away
  // would take for its own.
  constexpr int kNumbers = kLastDisplay - kFirstDisplay + 1;
  const int first = static_cast<int>(::getpid() % kNumbers);
  for (int k = 0; k < kNumbers; ++k) {
    const int number = kFirstDisplay + (first + k) % kNumbers;
    if (display_taken(number)) continue;
    int fds[2];
    // Only the reading end is closed on exec: the server writes to the other one.
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = spawn(*program, arguments(number, options, fds[1]));
    ::close(fds[1]);
    bool ready = false;
    try {
      ready = wait_ready(fds[0]);
    } catch (...) {
      ::close(fds[0]);
      end_process(pid);
      throw;
    }
    ::close(fds[0]);
    if (!ready) {
      end_process(pid);
      continue;
    }
    pid_ = pid;
    display_ = ":" + std::to_string(number);
    display_env_ = std::make_unique<ScopedEnv>("DISPLAY", display_);
    return;
  }
  throw std::runtime_error("no free display number for Xvfb");
}

void Xvfb::kill() {
  if (pid_ < 0) return;
  end_process(pid_);
  pid_ = -1;
}

Xvfb::~Xvfb() { kill(); }

}  // namespace olink::testing
