#pragma once
// The policy's test fixture: a paired computer in a fake home, a fake clock and a
// fake person who answers questions.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "config/config.h"
#include "core/wire.h"
#include "policy/policy.h"
#include "testing/testing.h"

namespace olink::policy {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A clock the test moves by hand.
class FakeClock {
 public:
  core::Time now() const { return core::Time(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 55)).count()};
};

// Records the questions and answers them with `answer`.
struct FakeAsk {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> asked;
  std::function<bool(const core::Context&, const std::string&)> answer = [](const core::Context&, const std::string&) {
    return true;
  };

  std::vector<std::pair<std::string, std::string>> questions() {
    std::lock_guard<std::mutex> guard(mu);
    return asked;
  }
};

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    allowed = (home.home() / "Orvane").string();
    documents = (home.home() / "Documents").string();
    fs::create_directories(allowed);
    fs::create_directories(documents);
    olink::testing::write_text(fs::path(allowed) / "notes.txt", "hello");
    olink::testing::write_text(fs::path(documents) / "report.txt", "quarterly");
    pair(1);
  }

  void pair(int level, std::vector<std::string> folders = {}) {
    config::Config c;
    c.server = "https://app.orvane.test";
    c.device_id = "dev-1";
    c.relay_url = "https://relay.orvane.test";
    c.level = level;
    c.folders = folders.empty() ? std::vector<std::string>{allowed} : folders;
    ASSERT_TRUE(config::save(c));
  }

  int stored_level() { return (*config::load())->level; }

  std::shared_ptr<Policy> make(std::function<void(Options&)> adjust = nullptr) {
    Options options;
    options.now = [this] { return clock.now(); };
    options.ask = [this](const core::Context& ctx, const std::string& kind, const std::string& detail) {
      {
        std::lock_guard<std::mutex> guard(asker.mu);
        asker.asked.emplace_back(kind, detail);
      }
      return asker.answer(ctx, kind);
    };
    if (adjust) adjust(options);
    return Policy::create(std::move(options));
  }

  Answer call(Policy& policy, std::string tool, std::string arguments, int company = 3, std::string approval = "") {
    return policy.handle(core::Context::background(), Call{std::move(tool), std::move(arguments), company,
                                                           std::move(approval)});
  }

  std::vector<json> log() {
    std::vector<json> entries;
    for (const auto& line : olink::testing::read_lines(home.home() / ".orvane/audit.log")) entries.push_back(json::parse(line));
    return entries;
  }

  json last_log() {
    auto entries = log();
    return entries.empty() ? json() : entries.back();
  }

  std::string args_with_path(const std::string& path) { return core::to_wire(json{{"path", path}}); }

  // A folder of the test's own directly in the home, which makes it one of the user
  // folder's own folders wherever the system keeps the known ones (on Windows the
  // shell's Documents is not the test home's).
  std::string own_folder() {
    const fs::path folder = home.home() / "Projects";
    fs::create_directories(folder);
    return folder.string();
  }

  olink::testing::FakeHome home;
  FakeClock clock;
  FakeAsk asker;
  std::string allowed, documents;
};

}  // namespace olink::policy
