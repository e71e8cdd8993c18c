#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/interrupt.h"

namespace olink::platform {
namespace {

// The handler may only write to a descriptor; one watch at a time owns it.
std::atomic<int> signal_pipe{-1};

void on_signal(int) {
  int fd = signal_pipe.load();
  char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

void set_handler(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  signal_pipe.store(pipe_[1]);
  set_handler(on_signal);
  waiter_ = std::thread([fd = pipe_[0], on_interrupt = std::move(on_interrupt)] {
    char byte;
    while (::read(fd, &byte, 1) == 1) {
      if (byte == 1) on_interrupt();
      if (byte == 0) return;
    }
  });
}

InterruptWatch::~InterruptWatch() {
  if (pipe_[1] < 0) return;
  set_handler(SIG_DFL);
  signal_pipe.store(-1);
  char stop = 0;
  (void)!::write(pipe_[1], &stop, 1);
  waiter_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

}  // namespace olink::platform
