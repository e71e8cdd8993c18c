#include "testing/bus.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace olink::testing {

PrivateBus::PrivateBus() {
  FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
  if (!daemon) return;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, daemon)) output += buffer;
  if (::pclose(daemon) != 0) return;
  std::istringstream lines(output);
  std::string pid;
  std::getline(lines, address_);
  std::getline(lines, pid);
  pid_ = std::atoi(pid.c_str());
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace olink::testing
