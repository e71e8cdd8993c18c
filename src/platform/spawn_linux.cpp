#include "platform/spawn_linux.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>

#include "platform/process_detail.h"

extern char** environ;

namespace olink::platform::detail {

std::vector<std::string> environment_with(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  return with_changes(entries, spec, false);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

short with_default_signals(posix_spawnattr_t& attributes, short flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  return static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

short with_usual_scheduling(posix_spawnattr_t& attributes, short flags) {
  // Asked only when needed: a refused change of class fails the whole start.
  if (::sched_getscheduler(0) != SCHED_BATCH) return flags;
  const sched_param none{};
  posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
  posix_spawnattr_setschedparam(&attributes, &none);
  return static_cast<short>(flags | POSIX_SPAWN_SETSCHEDULER);
}

core::Result<pid_t> spawn(const ProcessSpec& spec, int in, int out, int err, bool own_group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Sockets and files this process opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = own_group ? POSIX_SPAWN_SETPGROUP : 0;
  posix_spawnattr_setflags(&attributes, with_default_signals(attributes, with_usual_scheduling(attributes, flags)));
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = environment_with(spec);
  auto argv = pointers_to(args);
  auto envp = pointers_to(env);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return core::fail(core::system_error(spawned, "exec", spec.argv[0]));
  return pid;
}

}  // namespace olink::platform::detail
