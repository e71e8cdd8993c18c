// The file index on generated trees, beside the usual command-line tools:
//   1. a scan of 100,000 files against `find -printf '%s %T@\n'` on the same tree;
//   2. content search in bytes per second against `rg` over the same text files
//      (skipped when rg is not installed: apt-get install ripgrep);
//   3. name search p50 and resident memory per entry with 500,000 entries, over a tree
//      of 500,001 files (one past the cap);
//   4. a search over 100,000 files with a few changed since the last, the index brought
//      up to date first, against the same search on a current index.
// Files are made under $TMPDIR (or /tmp) and removed at the end. Run by hand.
//
//   index_bench [1|2|3|4 ...]   (default: all four)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/trees.h"
#include "index/index.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using olink::index::Index;
using olink::index::Query;
using Seconds = std::chrono::duration<double>;

using olink::bench::kBinaryExts;
using olink::bench::kWordCount;
using olink::bench::kWords;
using olink::bench::make_tree;
using olink::bench::median;

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// The middle of three runs.
double median_of_three(const std::function<void()>& work) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(seconds_of(work));
  return median(runs);
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::unique_ptr<Index> open_index(const fs::path& folder) {
  auto index = Index::open(folder);
  if (!index) throw std::runtime_error(index.error().text);
  return std::move(*index);
}

void scan_or_throw(Index& index, const std::string& root) {
  if (auto done = index.scan({root}); !done) throw std::runtime_error(done.error().text);
}

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) throw std::runtime_error("no /proc/self/statm");
  std::fclose(statm);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void scan_against_find() {
  olink::testing::TempDir dir;
  const std::string tree = (dir / "tree").string();
  make_tree(tree, 1000, 100, [](int n) { return std::string(static_cast<std::size_t>(n % 200), 'x'); },
            [](int n) { return n % 2 ? "txt" : "pdf"; });
  const std::string find = "find '" + tree + "' -printf '%s %T@\\n' > /dev/null";
  run_shell(find);  // warm the cache
  double find_s = median_of_three([&] { run_shell(find); });
  int round = 0;
  std::vector<double> closing;  // of each first scan's index, within its time
  double first_s = median_of_three([&] {
    auto index = open_index(dir / ("index-" + std::to_string(round++)));
    scan_or_throw(*index, tree);
    closing.push_back(seconds_of([&] { index.reset(); }));
  });
  auto index = open_index(dir / "index-rescan");
  scan_or_throw(*index, tree);
  double rescan_s = median_of_three([&] { scan_or_throw(*index, tree); });
  std::printf("scan of 100,000 files: find %.3f s; first scan (store filled) %.3f s = %.2fx find, closing the "
              "index after it %.3f s; rescan %.3f s = %.2fx find\n",
              find_s, first_s, first_s / find_s, median(closing), rescan_s, rescan_s / find_s);
}

// About 100 MB of text in 250 KB files, none holding the word searched for.
void content_against_rg() {
  if (std::system("command -v rg > /dev/null") != 0) {
    std::printf("content search: skipped, rg is not installed (apt-get install ripgrep)\n");
    return;
  }
  olink::testing::TempDir dir;
  const std::string tree = (dir / "text").string();
  std::string line;
  for (std::size_t i = 0; line.size() < 250'000; ++i) {
    line += kWords[i % kWordCount];
    line += (i % 12 == 11) ? "\n" : " ";
  }
  constexpr int kFiles = 400;
  make_tree(tree, 40, kFiles / 40, [&](int) { return line; }, [](int) { return "txt"; });
  const double bytes = static_cast<double>(line.size()) * kFiles;
  const std::string rg = "rg -l -i -F zebrafish '" + tree + "' > /dev/null";
  std::system(rg.c_str());  // warm the cache; exit code 1 means no match
  double rg_s = median_of_three([&] { std::system(rg.c_str()); });
  auto index = open_index(dir / "index");
  scan_or_throw(*index, tree);
  double ours_s = median_of_three([&] {
    auto found = index->search(Query{.text = "zebrafish"}, std::chrono::hours(1));
    if (!found || (*found)["total"] != 0) throw std::runtime_error("unexpected content search result");
  });
  std::printf("content search over %.0f MB: rg %.0f MB/s; index %.0f MB/s = %.2fx rg\n", bytes / 1e6,
              bytes / rg_s / 1e6, bytes / ours_s / 1e6, rg_s / ours_s);
}

constexpr int kSearches = 100;

void names_at_the_cap() {
  olink::testing::TempDir dir;
  const std::string tree = (dir / "tree").string();
  make_tree(tree, 500, 1000, [](int) { return ""; }, [](int n) { return kBinaryExts[n % std::size(kBinaryExts)]; });
  olink::testing::write_text(fs::path(tree) / "zz-one-past-the-cap.pdf", "");
  {
    auto index = open_index(dir / "index");
    double scan_s = seconds_of([&] { scan_or_throw(*index, tree); });
    std::printf("scan of 500,001 files: %.2f s, %zu entries kept\n", scan_s, index->snapshot()->entries.size());
  }
  malloc_trim(0);
  std::size_t before = resident_bytes();
  auto index = open_index(dir / "index");
  malloc_trim(0);
  std::size_t entries = index->snapshot()->entries.size();
  double per_entry = static_cast<double>(resident_bytes() - before) / static_cast<double>(entries);
  std::printf("resident memory: %.0f bytes per entry (sizeof(Entry) %zu)\n", per_entry,
              sizeof(olink::index::Entry));

  // One word matches one name in twenty; a word and a number match a handful.
  auto p50_of = [&](bool with_number) {
    std::vector<double> runs;
    for (int i = 0; i < kSearches; ++i) {
      std::string text = kWords[i % kWordCount];
      if (with_number) text += " " + std::to_string(i);
      runs.push_back(seconds_of([&] {
        auto result = index->search(Query{.text = text});
        if (!result) throw std::runtime_error(result.error().text);
      }));
    }
    return median(runs) * 1e3;
  };
  std::printf("name search over %zu entries: p50 %.1f ms for one word (25,000 found), %.1f ms for a word and a "
              "number (a few found)\n",
              entries, p50_of(false), p50_of(true));
}

// A search once a minute with a few files changed in between: bringing the index up to
// date first (only the changed folders are read again) against the same search on an
// index known to be current.
void search_after_changes() {
  olink::testing::TempDir dir;
  const std::string tree = (dir / "tree").string();
  make_tree(tree, 1000, 100, [](int) { return ""; }, [](int n) { return kBinaryExts[n % std::size(kBinaryExts)]; });
  auto index = open_index(dir / "index");
  scan_or_throw(*index, tree);
  const std::vector<std::string> folders = {tree};
  auto search = [&](int i) {
    auto result = index->search(Query{.text = olink::bench::few_found(i)});
    if (!result) throw std::runtime_error(result.error().text);
  };
  std::vector<double> current, after_changes;
  for (int i = 0; i < kSearches; ++i) {
    current.push_back(seconds_of([&] { search(i); }));
    olink::bench::change_a_few(tree, i);
    after_changes.push_back(seconds_of([&] {
      if (auto done = index->fresh(folders, std::chrono::minutes(1)); !done) throw std::runtime_error(done.error().text);
      search(i);
    }));
  }
  std::printf("search over 100,000 files with a few changed: p50 %.2f ms after changes (brought up to date first) "
              "vs %.2f ms on a current index = %.2fx\n",
              median(after_changes) * 1e3, median(current) * 1e3, median(after_changes) / median(current));
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&](const char* part) { return parts.empty() || parts.count(part); };
  try {
    if (wanted("1")) scan_against_find();
    if (wanted("2")) content_against_rg();
    if (wanted("3")) names_at_the_cap();
    if (wanted("4")) search_after_changes();
  } catch (const std::exception& e) {
    std::cerr << "index_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
