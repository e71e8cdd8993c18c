// A fault-injection soak of the relay link, run by hand on loopback: the real
// orvane-link `run` against the dev service started with --faults, which cuts
// connections at random points, stalls its reads past the computer's write deadline,
// sends oversize and malformed frames, and is itself killed and restarted on the same
// port and state file now and then, while calls keep flowing: files.read,
// files.search, and approved files.write calls that each create a file of its own.
//
// Afterwards it checks and prints: orvane-link ran the whole time and exits cleanly,
// its threads and open descriptors came back to their idle count, the service saw no
// call answered twice, no write was carried out twice (the files and the activity
// log), every activity log line is a JSON object, config.json is unchanged. Exits 1
// when a check fails.
//
//   relay_soak [seconds] [seed]   (defaults 600 and 1; at most 3600 seconds)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/decode.h"
#include "core/wire.h"
#include "tests/support/harness.h"

namespace {

using namespace olink::e2e;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kConnected[] = "Connected. Orvane can reach this computer.";
constexpr int kMaxSeconds = 3600;

// Threads and open descriptors of a process, counted in /proc.
struct Usage {
  std::size_t threads = 0;
  std::size_t fds = 0;
};

std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

Usage usage_of(int pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  return {entries(proc / "task"), entries(proc / "fd")};
}

// Whether the process still runs: it exists and is no zombie.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Follows the activity log across its rotations and checks every line as it comes:
// a JSON object, and how often each file was written.
class LogTail {
 public:
  explicit LogTail(fs::path path) : path_(std::move(path)) {}
  ~LogTail() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;

  void poll() {
    if (fd_ < 0 && !open()) return;
    read_rest();
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || named.st_ino == inode_) return;
    read_rest();  // a writer may have appended just after the rename
    if (!partial_.empty()) take(std::exchange(partial_, {}));  // a line cut at the rotation
    ::close(fd_);
    fd_ = -1;
    ++rotations;
    if (open()) read_rest();
  }

  std::int64_t lines = 0;
  std::int64_t invalid = 0;
  std::int64_t rotations = 0;
  std::int64_t replays = 0;                   // writes refused as approvals used already
  std::map<std::string, int> writes;          // "call" entries of files.write by path
  std::vector<std::string> invalid_examples;  // the first few

 private:
  bool open() {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    ::fstat(fd_, &st);
    inode_ = st.st_ino;
    return true;
  }

  void read_rest() {
    char chunk[1 << 16];
    for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
      partial_.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t at; (at = partial_.find('\n')) != std::string::npos;) {
        take(partial_.substr(0, at));
        partial_.erase(0, at + 1);
      }
    }
  }

  void take(const std::string& line) {
    ++lines;
    auto entry = olink::core::parse_json(line);
    if (!entry || !entry->is_object()) {
      ++invalid;
      if (invalid_examples.size() < 3) invalid_examples.push_back(line.substr(0, 200));
      return;
    }
    if (entry->value("tool", "") != "files.write") return;
    if (entry->value("action", "") == "call") ++writes[entry->value("path", "")];
    if (entry->value("action", "") == "refused" && entry->value("reason", "").find("already used") != std::string::npos) {
      ++replays;
    }
  }

  fs::path path_;
  int fd_ = -1;
  ino_t inode_ = 0;
  std::string partial_;
};

// What became of one call, as the bench saw it.
enum class Fate {
  kAnswered,      // the computer's result or error came back
  kNoResult,      // the service gave it up: its connection ended, or it waited too long
  kNotConnected,  // never sent: the computer was not connected
  kUnreachable,   // the service could not be reached, or was killed with the call in it
};

Fate fate_of(const json& answer) {
  if (answer.value("type", "") == "result") return Fate::kAnswered;
  const std::string error = answer.value("error", "");
  if (error == "no result") return Fate::kNoResult;
  if (error == "not connected") return Fate::kNotConnected;
  return Fate::kUnreachable;
}

constexpr const char* kFateNames[] = {"answered", "noResult", "notConnected", "unreachable"};

// The figures all call threads add to.
struct Tally {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::int64_t>> by_tool;  // tool → fate → count
  std::map<std::string, std::int64_t> errors;                          // the computer's error texts
  struct Write {
    Fate fate;
    bool result;  // answered with a result, not an error
    std::string content;
  };
  std::map<int, Write> writes;  // by the number in the file's name
  bool write_answers_ok = true;

  void add(const std::string& tool, const json& answer) {
    std::lock_guard<std::mutex> guard(mu);
    ++by_tool[tool][kFateNames[static_cast<int>(fate_of(answer))]];
    if (fate_of(answer) == Fate::kAnswered && answer.contains("error")) ++errors[answer["error"].dump()];
  }
};

// Calls one tool over and over until `stop`, pausing while the computer is away.
void keep_calling(const std::string& base, const std::string& tool, const std::atomic<bool>& stop, Tally& tally,
                  const std::function<std::string()>& body, const std::function<void(const json&)>& after = {}) {
  while (!stop) {
    json answer = control_at(base, "call", body());
    tally.add(tool, answer);
    if (after) after(answer);
    const Fate fate = fate_of(answer);
    std::this_thread::sleep_for(fate == Fate::kNotConnected || fate == Fate::kUnreachable ? 200ms : 5ms);
  }
}

// Adds the numbers of `more` into `sum`, key by key, objects within objects.
void add_figures(json& sum, const json& more) {
  if (!sum.is_object()) sum = json::object();
  for (const auto& [key, value] : more.items()) {
    if (value.is_object()) {
      add_figures(sum[key], value);
    } else if (value.is_number_integer()) {
      sum[key] = sum.value(key, std::int64_t{0}) + value.get<std::int64_t>();
    }
  }
}

std::int64_t figure(const json& figures, const char* group, const char* key) {
  return figures.contains(group) ? figures[group].value(key, std::int64_t{0}) : 0;
}

// A file of text lines of about `size` bytes, under files.read's 2 MiB limit.
std::string text_of_size(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of a large file for the soak\n";
  return text;
}

class Checks {
 public:
  void expect(bool ok, const std::string& what) {
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << "\n";
    failed_ = failed_ || !ok;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::clamp(argc > 1 ? std::stoi(argv[1]) : 600, 10, kMaxSeconds);
  const std::uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 1;
  std::mt19937_64 random(seed);

  olink::testing::TempDir scratch;
  const std::string state = (scratch / "devservice.json").string();
  const auto service_args = [&](std::optional<std::string> port, std::uint64_t fault_seed) {
    std::vector<std::string> args{"--state", state, "--faults", std::to_string(fault_seed),
                                  // Longer than any stall: the service itself must not cut a stalled connection.
                                  "--io-timeout-ms", "90000"};
    if (port) args.insert(args.end(), {"--port", *port});
    return args;
  };
  std::optional<DevService> service;
  service.emplace(service_args(std::nullopt, seed));
  const std::string base = service->base();
  const std::string port = base.substr(base.rfind(':') + 1);
  service->control("faults", {{"on", false}});

  Computer computer;
  olink::approval::testing::Passkey passkey(olink::approval::testing::Algorithm::kEs256, "cred-soak");
  const std::string device = computer.pair(*service, approver_of(passkey));
  if (device.empty() || computer.command({"level", "2"}).first != 0) {
    std::cerr << "pairing failed\n";
    return 1;
  }
  const fs::path files = computer.home() / "Orvane";
  olink::testing::write_text(files / "small.txt", "a small file\n");
  olink::testing::write_text(files / "big.txt", text_of_size(1900 * 1024));
  fs::create_directories(files / "soak");
  const fs::path config_file = computer.config_dir() / "config.json";
  const std::string config_before = olink::testing::read_text(config_file);
  LogTail log(computer.home() / ".orvane/audit.log");

  auto run = computer.start({"run"});
  if (!read_until(*run, kConnected, 30s)) {
    std::cerr << "orvane-link did not connect\n" << run->output();
    return 1;
  }
  const int pid = run->pid();
  std::atomic<int> connections{1}, losses{0};
  std::atomic<bool> stop_reading{false};
  // The output is read all along: a full pipe would hold the program up.
  std::thread reader([&] {
    while (!stop_reading) {
      auto line = run->read_line(500ms);
      if (!line) {
        std::this_thread::sleep_for(100ms);
      } else if (*line == kConnected) {
        ++connections;
      } else if (line->starts_with("Connection lost")) {
        ++losses;
      }
    }
  });

  Tally tally;
  std::atomic<int> next_write{0};
  const auto read_body = [&] {
    return olink::core::to_wire(json{{"deviceId", device}, {"name", "files.read"},
                                     {"arguments", {{"path", "small.txt"}}}, {"level", 1}, {"wait", 90}});
  };
  const auto search_body = [&] {
    return olink::core::to_wire(json{{"deviceId", device}, {"name", "files.search"},
                                     {"arguments", {{"query", "small"}}}, {"level", 1}, {"wait", 90}});
  };
  std::mt19937_64 content_random(seed ^ 0x5eed);
  int write_number = 0;
  std::string write_content;
  const auto write_body = [&] {
    write_number = ++next_write;
    write_content = std::to_string(write_number) + " " + std::to_string(content_random()) + "\n";
    const std::string arguments = olink::core::to_wire(json{
        {"action", "create"}, {"path", "soak/w-" + std::to_string(write_number) + ".txt"}, {"content", write_content}});
    return approved_call_body(device, passkey, "files.write", arguments,
                              "soak-" + std::to_string(seed) + "-" + std::to_string(write_number));
  };
  const auto after_write = [&](const json& answer) {
    std::lock_guard<std::mutex> guard(tally.mu);
    tally.writes[write_number] = {fate_of(answer), answer.contains("result"), write_content};
    // A result must name the file this call created.
    if (answer.contains("result") &&
        answer["result"].value("path", "") != (files / ("soak/w-" + std::to_string(write_number) + ".txt")).string()) {
      tally.write_answers_ok = false;
    }
  };

  // Warm up, then the idle baseline: idle call threads end after 30 s.
  control_at(base, "call", read_body());
  control_at(base, "call", search_body());
  after_write(control_at(base, "call", write_body()));
  std::cout << "settling 35 s for the baseline..." << std::endl;
  std::this_thread::sleep_for(35s);
  const Usage baseline = usage_of(pid);

  const json stall_call{{"on", true}, {"name", "files.read"}, {"arguments", {{"path", "big.txt"}}}, {"level", 1}};
  service->control("faults", stall_call);
  std::atomic<bool> stop_calls{false};
  std::vector<std::thread> callers;
  callers.emplace_back([&] { keep_calling(base, "files.read", stop_calls, tally, read_body); });
  callers.emplace_back([&] { keep_calling(base, "files.search", stop_calls, tally, search_body); });
  callers.emplace_back([&] { keep_calling(base, "files.write", stop_calls, tally, write_body, after_write); });

  std::cout << "soaking " << seconds << " s with seed " << seed << "..." << std::endl;
  json service_figures = json::object();
  int restarts = 0;
  bool crashed = false;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const auto restart_gap = [&] { return std::chrono::seconds(45 + random() % 60); };
  auto next_restart = Clock::now() + restart_gap();
  while (Clock::now() < end && !crashed) {
    std::this_thread::sleep_for(1s);
    log.poll();
    crashed = !running(pid);
    if (Clock::now() < next_restart) continue;
    // The ledger dies with the process: take it first.
    add_figures(service_figures, service->control("faults"));
    service.reset();
    ++restarts;
    for (int attempt = 0; attempt < 20 && !service; ++attempt) {
      try {
        service.emplace(service_args(port, seed + restarts));
      } catch (const std::exception&) {
        std::this_thread::sleep_for(250ms);
      }
    }
    if (!service) {
      std::cerr << "the dev service did not come back on port " << port << "\n";
      return 1;
    }
    service->control("faults", stall_call);
    next_restart = Clock::now() + restart_gap();
  }

  std::cout << "stopping the calls and the faults..." << std::endl;
  stop_calls = true;
  for (auto& caller : callers) caller.join();
  add_figures(service_figures, service->control("faults", {{"on", false}}));
  // Reconnecting can take up to the longest delay, 64 s.
  const bool back = eventually([&] { return service->device(device).value("connected", false); }, 90s);
  const json last_read = control_at(base, "call", read_body());
  const json last_write = control_at(base, "call", write_body());
  after_write(last_write);
  Usage after = usage_of(pid);
  eventually(
      [&] {
        after = usage_of(pid);
        return after.threads <= baseline.threads && after.fds <= baseline.fds;
      },
      120s);
  log.poll();
  crashed = crashed || !running(pid);

  stop_reading = true;
  reader.join();
  run->signal(SIGINT);
  const std::optional<int> exit_status = run->wait(20s);

  // The files written: a result means its file with its content, an error no file, a
  // lost answer either.
  int applied = 0, refused_writes = 0, wrong = 0, present_unknown = 0;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(files / "soak")) on_disk.insert(entry.path().filename().string());
  for (const auto& [number, written] : tally.writes) {
    const std::string name = "w-" + std::to_string(number) + ".txt";
    const bool present = on_disk.erase(name) > 0;
    const bool right = present && olink::testing::read_text(files / "soak" / name) == written.content;
    if (written.fate != Fate::kAnswered) {
      present_unknown += present;
      wrong += present && !right;
    } else if (written.result) {
      ++applied;
      wrong += !right;
    } else {
      ++refused_writes;
      wrong += present;
    }
  }
  const auto unexpected = on_disk.size();
  int written_twice = 0;
  for (const auto& [path, count] : log.writes) written_twice += count > 1;

  std::cout << "\nrelay soak: " << seconds << " s, seed " << seed << "\n";
  std::cout << "calls by tool (as the bench saw them):\n";
  std::int64_t sent = 0;
  for (const auto& [tool, fates] : tally.by_tool) {
    std::cout << "  " << tool << ":";
    for (const auto& [fate, count] : fates) {
      std::cout << " " << fate << " " << count;
      if (fate != "notConnected") sent += count;
    }
    std::cout << "\n";
  }
  std::cout << "  sent " << sent << " (not counting those refused as not connected)\n";
  std::cout << "errors the computer answered with:\n";
  for (const auto& [text, count] : tally.errors) std::cout << "  " << count << " × " << text << "\n";
  // "open": calls still unanswered when a service process was killed, or at the end.
  std::cout << "the service's ledger (every call it sent, the faults' own calls included):\n  "
            << service_figures["calls"].dump() << "\n";
  std::cout << "faults injected:\n";
  for (const auto& [kind, count] : service_figures["injected"].items()) std::cout << "  " << kind << " " << count << "\n";
  std::cout << "  service restarts " << restarts << "\n";
  std::cout << "connections: " << connections << " (reconnects " << connections - 1 << "), losses logged " << losses
            << "\n";
  std::cout << "threads: " << baseline.threads << " before, " << after.threads << " after\n";
  std::cout << "open descriptors: " << baseline.fds << " before, " << after.fds << " after\n";
  std::cout << "writes: " << tally.writes.size() << " sent, " << applied << " applied, " << refused_writes
            << " refused, " << present_unknown << " applied with their answer lost\n";
  std::cout << "activity log: " << log.lines << " lines, " << log.rotations << " rotations\n";

  std::cout << "checks:\n";
  Checks checks;
  checks.expect(!crashed, "orvane-link ran the whole time");
  checks.expect(exit_status == 0, "orvane-link exited with 0 on SIGINT (" +
                                      (exit_status ? std::to_string(*exit_status) : std::string("still running")) + ")");
  checks.expect(back && last_read.contains("result") && last_write.contains("result"),
                "the link came back and answered after the faults stopped");
  checks.expect(after.threads <= baseline.threads, "threads back to the baseline");
  checks.expect(after.fds <= baseline.fds, "open descriptors back to the baseline");
  checks.expect(figure(service_figures, "calls", "twice") == 0, "no call answered twice");
  checks.expect(figure(service_figures, "calls", "late") == 0 && figure(service_figures, "calls", "unknown") == 0,
                "no result for a call given up or never sent");
  checks.expect(figure(service_figures, "calls", "timedOut") == 0, "no call left unanswered on a standing connection");
  checks.expect(written_twice == 0 && log.replays == 0, "no files.write carried out twice (activity log: " +
                                                            std::to_string(written_twice) + " paths twice, " +
                                                            std::to_string(log.replays) + " replays refused)");
  checks.expect(wrong == 0 && unexpected == 0 && tally.write_answers_ok,
                "each write's file as its answer says, no stray files (" + std::to_string(wrong) + " wrong, " +
                    std::to_string(unexpected) + " stray)");
  checks.expect(log.invalid == 0, "every activity log line is a JSON object (" + std::to_string(log.invalid) + " not)");
  for (const auto& example : log.invalid_examples) std::cout << "        " << example << "\n";
  const std::string config_after = olink::testing::read_text(config_file);
  auto config_parsed = olink::core::parse_json(config_after);
  checks.expect(config_parsed && config_parsed->is_object() && config_after == config_before,
                "config.json parses and is unchanged");
  if (checks.failed()) std::cout << "\norvane-link's output:\n" << run->output().substr(0, 20000) << "\n";
  return checks.failed() ? 1 : 0;
}
