#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process.h"
#include "platform/spawn_linux.h"

namespace olink::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

core::Result<std::unique_ptr<Child>> Child::start(const ProcessSpec& spec) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return core::fail(core::system_error(errno, "pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return core::fail(core::system_error(errno, "pipe"));
  }
  auto spawned = detail::spawn(spec, in[0], out[1], out[1], false);
  ::close(in[0]);
  ::close(out[1]);
  if (!spawned) {
    ::close(in[1]), ::close(out[0]);
    return core::fail(spawned.error());
  }
  const pid_t pid = *spawned;
  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->in_ = in[1];
  child->out_ = out[0];
  return child;
}

Child::~Child() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (auto line = take_line()) return line;
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ::close(out_);
      out_ = -1;
    }
  }
}

void Child::drain() {
  while (out_ >= 0) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, 1000) <= 0) return;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(out_);
      out_ = -1;
    }
  }
}

void Child::write(std::string_view text) {
  while (!text.empty() && in_ >= 0) {
    ssize_t n = ::write(in_, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::signal(int number) {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      drain();
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace olink::platform
