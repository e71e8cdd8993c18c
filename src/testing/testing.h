#pragma once
// Helpers for tests: temporary folders, environment overrides, small file I/O.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace olink::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with none, removes) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A home and configuration folder of its own for one test, with no session bus, so
// the person's real keyring is never read or written, and no system bus, so the
// keep-awake lock is never taken from the real logind. On Windows: USERPROFILE (with
// HOMEDRIVE and HOMEPATH), LOCALAPPDATA and APPDATA of its own.
class FakeHome {
 public:
  FakeHome();
  const std::filesystem::path& home() const { return home_; }
  // The program's configuration folder in this home; not created.
  const std::filesystem::path& config_dir() const { return config_dir_; }
  // Where per-user programs install themselves: XDG_DATA_HOME, LOCALAPPDATA on Windows.
  const std::filesystem::path& data_home() const { return data_; }

 private:
  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path config_dir_;
  std::filesystem::path data_;
  // The variables pointing at the places above, restored when the home goes.
  std::deque<ScopedEnv> env_;
};

// Who besides the person may open what is at `path`, as a text for a failing check;
// empty when no one. On Linux a file must be 0600 and a folder 0700; on Windows the
// access list may let in only the person and the system account.
std::string open_to_others(const std::filesystem::path& path);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// The non-empty lines of a file.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// This process's id, as other processes know it.
int this_process();
// Whether the process `pid` has ended, also when it was not yet reaped; true when there
// is no such process.
bool process_ended(int pid);

// How many threads this process has now.
std::size_t thread_count();

// Whether the tests run under Wine rather than on the system they were built for.
bool under_wine();

// Whether the tests run in CI (CI is set), where a missing tool fails a test.
bool in_ci();

// Skips the test for a missing tool, or fails it in CI.
#define SKIP_OUTSIDE_CI(message)                    \
  do {                                              \
    if (::olink::testing::in_ci()) FAIL() << message; \
    GTEST_SKIP() << message;                        \
  } while (false)

// std::latch's one job, on a mutex and a condition variable: the Windows build's
// std::latch (GCC 12's atomic waits, outside Linux) can miss the count reaching zero
// and leave a waiter asleep for good.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  void count_down();
  void wait();
  void arrive_and_wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  std::ptrdiff_t count_;
};

// Polls `check` until it holds or the time passes: for what another thread or process
// does in its own time.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout);

}  // namespace olink::testing
