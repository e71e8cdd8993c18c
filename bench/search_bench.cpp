// The real orvane-link with 100,000 files in its allowed folder, answering files.search
// through the dev service's relay, one call at a time: a search on an index known to be
// current (the search just before brought it up to date) against the same search with a
// few files changed since, which the index follows first. Prints both p50s as the
// service sees them, from sending the call to its result, and their ratio.
//
//   search_bench [rounds]   (default 100)
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "bench/figures.h"
#include "bench/process_cpu.h"
#include "bench/trees.h"
#include "tests/support/harness.h"

namespace {

using namespace olink::e2e;
using nlohmann::json;
namespace fs = std::filesystem;
using olink::bench::median;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::stoi(argv[1]) : 100);
  DevService service;
  Computer computer;
  const std::string device = computer.pair(service);
  if (device.empty()) {
    std::cerr << "pairing failed\n";
    return 1;
  }
  const fs::path tree = computer.home() / "Orvane";
  olink::bench::make_tree(tree, 1000, 100, [](int) { return ""; },
                          [](int n) { return olink::bench::kBinaryExts[n % std::size(olink::bench::kBinaryExts)]; });
  auto run = computer.start({"run"});
  if (!read_until(*run, "Connected. Orvane can reach this computer.", 30s)) {
    std::cerr << "orvane-link did not connect\n" << run->output();
    return 1;
  }
  // The first scan and its fingerprints done, the program at rest.
  olink::bench::wait_until_quiet(run->pid());

  // One call, timed by the service.
  const auto search_ms = [&](int i) {
    const json call{{"deviceId", device},
                    {"name", "files.search"},
                    {"arguments", {{"query", olink::bench::few_found(i)}}},
                    {"level", 1},
                    {"count", 1},
                    {"inflight", 1}};
    const json figures = service.control("burst", call);
    if (!figures.contains("p50Ms") || figures.value("failed", 1) != 0) {
      throw std::runtime_error("the search failed: " + figures.dump());
    }
    return figures["p50Ms"].get<double>();
  };
  std::vector<double> current, after_changes;
  for (int i = 0; i < rounds; ++i) {
    search_ms(i);
    current.push_back(search_ms(i));
    olink::bench::change_a_few(tree, i);
    after_changes.push_back(search_ms(i));
  }
  run->signal(SIGINT);
  run->wait(10s);
  std::printf("files.search through the relay over 100,000 files: p50 %.2f ms with a few changed since the last "
              "search vs %.2f ms on a current index = %.2fx\n",
              median(after_changes), median(current), median(after_changes) / median(current));
  return 0;
}
