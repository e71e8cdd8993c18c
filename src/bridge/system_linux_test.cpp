// What the bridge's tests ask of Linux.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"
#include "testing/testing.h"

namespace olink::bridge {

std::pair<platform::Fd, platform::Fd> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {platform::Fd(ends[0]), platform::Fd(ends[1])};
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::string broken_pipe_error() { return "Broken pipe"; }

void fake_browser(const std::filesystem::path& bin, const std::string& name) {
  const std::filesystem::path record = bin / "started";
  olink::testing::write_text(bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
}

std::string found_as(const std::string& name) { return name; }

void forget_fake_browsers() {}

extern const bool kSocketsListedThroughProc = true;

}  // namespace olink::bridge
