// The real orvane-link, paired with the dev service, with 100,000 files in its allowed
// folder and no calls: once the first scan is stored, the CPU it uses over a while
// (10 minutes unless told), from /proc/<pid>/stat, as a share of one core.
//
//   idle_bench [seconds]   (default 600)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/process_cpu.h"
#include "tests/support/harness.h"

namespace {

using namespace olink::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void make_files(const fs::path& root) {
  for (int folder = 0; folder < 1000; ++folder) {
    const fs::path at = root / ("folder-" + std::to_string(folder / 10)) / ("part-" + std::to_string(folder % 10));
    fs::create_directories(at);
    for (int i = 0; i < 100; ++i) std::ofstream(at / ("file-" + std::to_string(i) + ".txt")) << i;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 600;
  DevService service;
  Computer computer;
  if (computer.pair(service).empty()) {
    std::cerr << "pairing failed\n";
    return 1;
  }
  make_files(computer.home() / "Orvane");
  auto run = computer.start({"run"});
  if (!read_until(*run, "Connected. Orvane can reach this computer.", 30s)) {
    std::cerr << "orvane-link did not connect\n" << run->output();
    return 1;
  }
  // The first scan and the fingerprints of 100,000 small files, then a quiet minute.
  const fs::path store = computer.home() / ".orvane/index/index.db";
  for (int waited = 0; waited < 300 && !fs::exists(store); ++waited) std::this_thread::sleep_for(1s);
  const double before = olink::bench::wait_until_quiet(run->pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = olink::bench::process_cpu_seconds(run->pid()) - before;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run->signal(SIGINT);
  run->wait(10s);
  std::printf("idle with 100,000 indexed files: %.2f s of CPU in %.0f s = %.3f %% of one core\n", used, elapsed,
              100.0 * used / elapsed);
  return 0;
}
