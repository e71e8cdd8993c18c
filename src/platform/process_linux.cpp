#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "platform/process_detail.h"
#include "platform/spawn_linux.h"

namespace olink::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

using detail::Tail;

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void close_both() {
    close_fd(read);
    close_fd(write);
  }
};

int remaining_ms(std::optional<SteadyClock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

core::Result<ProcessResult> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return core::fail("no program to run");
  Pipe in, out, err;
  if (!in.open() || !out.open() || (!spec.merge_output && !err.open())) {
    int e = errno;
    in.close_both(), out.close_both(), err.close_both();
    return core::fail(core::system_error(e, "pipe"));
  }

  auto spawned = detail::spawn(spec, in.read, out.write, spec.merge_output ? out.write : err.write, true);
  Pipe::close_fd(in.read);
  Pipe::close_fd(out.write);
  Pipe::close_fd(err.write);
  if (!spawned) {
    in.close_both(), out.close_both(), err.close_both();
    return core::fail(spawned.error());
  }
  const pid_t pid = *spawned;

  std::optional<SteadyClock::time_point> deadline;
  if (spec.timeout) deadline = SteadyClock::now() + *spec.timeout;
  ProcessResult result;
  Tail output(spec.keep_last), errors(spec.keep_last);
  std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (input.empty()) Pipe::close_fd(in.write);

  const auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    result.timed_out = true;
  };
  while (out.read >= 0 || err.read >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    std::array<int*, 3> owners{};
    for (int* fd : {&out.read, &err.read}) {
      if (*fd >= 0) fds[n] = {*fd, POLLIN, 0}, owners[n++] = fd;
    }
    if (in.write >= 0) fds[n] = {in.write, POLLOUT, 0}, owners[n++] = &in.write;
    int ready = ::poll(fds.data(), n, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      kill_group();
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int* fd = owners[i];
      if (fd == &in.write) {
        ssize_t w = ::write(*fd, input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN) input = {};
        if (input.empty()) Pipe::close_fd(in.write);
        continue;
      }
      char buffer[65536];
      ssize_t r = ::read(*fd, buffer, sizeof buffer);
      if (r > 0) {
        (fd == &out.read ? output : errors).write(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        Pipe::close_fd(*fd);
      }
    }
  }
  in.close_both(), out.close_both(), err.close_both();

  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return core::fail(core::system_error(errno, "wait"));
    if (done == 0) {
      if (remaining_ms(deadline) == 0) {
        kill_group();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  bool cut_out = false, cut_err = false;
  result.output = output.take(cut_out);
  result.errors = errors.take(cut_err);
  result.truncated = cut_out || cut_err;
  return result;
}

core::Status start_detached(const ProcessSpec& spec) {
  if (spec.argv.empty()) return core::fail("no program to run");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Our output may be a pipe someone reads to its end, which a program that outlives
  // us would hold open.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // it must not keep our sockets open
  if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, detail::with_default_signals(
                                            attributes, detail::with_usual_scheduling(attributes, POSIX_SPAWN_SETSID)));
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = detail::environment_with(spec);
  auto pointers = detail::pointers_to(args);
  auto envp = detail::pointers_to(env);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return core::fail(core::system_error(spawned, "exec", spec.argv[0]));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

core::Result<std::string> executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return core::fail(core::system_error(errno, "readlink", "/proc/self/exe"));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace olink::platform
