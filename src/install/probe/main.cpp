// A stand-in for the installed program in tests: notes its start, then runs until ended.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main() {
  if (std::getenv("OLINK_PROBE_IGNORE_TERM")) ::signal(SIGTERM, SIG_IGN);
  if (const char* log = std::getenv("OLINK_PROBE_LOG")) std::ofstream(log, std::ios::app) << ::getpid() << "\n";
  for (;;) ::pause();
}
