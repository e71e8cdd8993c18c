// Processes by /proc/<pid>/exe; waiting for a process through its pidfd.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/spawn_linux.h"

extern char** environ;

namespace olink::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be used from C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfd_send_signal(int fd, int number) { ::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0); }

bool runs(int pid, const std::string& path) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0) return false;  // gone, a zombie, or another user's
  std::string_view exe(buffer, static_cast<std::size_t>(n));
  // The kernel marks a file replaced or deleted since the start this way.
  return exe == path || exe == path + " (deleted)";
}

// The kernel names a process's executable by its real path, links resolved.
std::string real_path(const std::string& path) {
  auto resolved = resolve(path);
  return resolved ? *resolved : path;
}

int pid_of(const std::string& name) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(name.c_str());
}

// Waits until every process is gone (its pidfd readable) or the time is up; gives
// those still running.
std::vector<Fd> wait_for_end(std::vector<Fd> running, std::chrono::milliseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  while (!running.empty()) {
    std::vector<pollfd> fds;
    for (const Fd& fd : running) fds.push_back({fd.get(), POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    std::vector<Fd> still;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) still.push_back(std::move(running[i]));
    }
    running = std::move(still);
  }
  return running;
}

void signal_all(const std::vector<Fd>& fds, int number) {
  for (const Fd& fd : fds) pidfd_send_signal(fd.get(), number);
}

// In the forked child: only calls that are safe after a fork of a threaded process.
[[noreturn]] void wait_then_exec(int parent_fd, pid_t parent, int null_fd, char* const* argv) {
  ::setsid();
  // Started from a batch thread (see threads.h), it would inherit the batch class.
  const sched_param usual{};
  (void)::sched_setscheduler(0, SCHED_OTHER, &usual);
  pid_t grandchild = ::fork();
  if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults{};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  if (parent_fd >= 0) {
    pollfd fd{parent_fd, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
  } else {
    const timespec tick{0, 100'000'000};
    while (::kill(parent, 0) == 0 || errno == EPERM) ::nanosleep(&tick, nullptr);
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

}  // namespace

std::vector<int> processes_running(const std::string& path) {
  std::vector<int> out;
  const int self = ::getpid();
  const std::string exe = real_path(path);
  for (const std::string& name : names_in("/proc")) {
    int pid = pid_of(name);
    if (pid > 0 && pid != self && runs(pid, exe)) out.push_back(pid);
  }
  return out;
}

void end_processes_running(const std::string& path, std::chrono::milliseconds grace) {
  std::vector<Fd> targets;
  const std::string exe = real_path(path);
  for (int pid : processes_running(exe)) {
    Fd fd(pidfd_open(pid));
    // Checked again through the pidfd's process, so a reused pid is never signalled.
    if (fd.valid() && runs(pid, exe)) targets.push_back(std::move(fd));
  }
  signal_all(targets, SIGTERM);
  auto stubborn = wait_for_end(std::move(targets), grace);
  signal_all(stubborn, SIGKILL);
  wait_for_end(std::move(stubborn), grace);
}

core::Status start_after_exit(const std::vector<std::string>& argv) {
  if (argv.empty() || !argv[0].starts_with('/')) return core::fail("no program to run");
  std::vector<std::string> args = argv;
  auto pointers = detail::pointers_to(args);
  const pid_t self = ::getpid();
  Fd parent(pidfd_open(self));
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return core::fail(core::system_error(errno, "open", "/dev/null"));
  pid_t child = ::fork();
  if (child < 0) return core::fail(core::system_error(errno, "fork"));
  if (child == 0) wait_then_exec(parent.get(), self, null.get(), pointers.data());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return core::fail("could not start " + argv[0]);
  return {};
}

}  // namespace olink::platform
