#pragma once
// What the benches read of a process from /proc (Linux).

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace olink::bench {

// CPU seconds spent so far, user and system, by every thread of the process `pid`.
inline double process_cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces and ends at the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
    if (i == 15) break;
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until the process `pid` spent under 0.3 s of CPU in 30 s (its start-up work,
// such as a first scan and its fingerprints, done); its CPU seconds then.
inline double wait_until_quiet(int pid) {
  double before = process_cpu_seconds(pid);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double now = process_cpu_seconds(pid);
    const bool quiet = now - before < 0.3;
    before = now;
    if (quiet) return now;
  }
}

}  // namespace olink::bench
