// The updater against a real loopback HTTP server, with manifests signed here with
// real Ed25519 keys, in a temporary install folder.
#include "update/update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

#include "core/base64.h"
#include "core/files.h"
#include "keys/keys.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "testing/http_stand_in.h"
#include "testing/testing.h"

namespace olink::update {
namespace {

namespace fs = std::filesystem;
using olink::testing::read_text;
using olink::testing::write_text;

using Answer = olink::testing::HttpReply;

// Serves fixed answers by path on a loopback port, one connection at a time, and
// counts the requests per path.
class Server {
 public:
  void answer(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = std::move(answer);
  }
  int requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return counts_[path];
  }
  std::string url(const std::string& path) const { return http_.base() + path; }

 private:
  Answer answer_to(const olink::testing::HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[request.target];
    auto found = answers_.find(request.target);
    return found != answers_.end() ? found->second : Answer{404, ""};
  }

  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  // Last: it stops answering before the rest goes.
  olink::testing::HttpStandIn http_{[this](olink::testing::HttpRequest request) { return answer_to(request); }};
};

std::string sha256_hex(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

// An envelope of `manifest` signed with `key`.
std::string envelope(const keys::PrivateKey& key, const std::string& manifest) {
  auto signature = core::base64url_decode(keys::sign(key, manifest));
  return nlohmann::json{{"manifest", core::base64_encode(manifest)}, {"signature", core::base64_encode(*signature)}}
      .dump();
}

std::string manifest_json(const std::string& version, const std::string& url, std::int64_t size,
                          const std::string& sha, const std::string& platform = platform_key()) {
  nlohmann::json files = nlohmann::json::object();
  files[platform] = {{"url", url}, {"size", size}, {"sha256", sha}};
  return nlohmann::json{{"version", version}, {"published", "2026-12-01"}, {"files", files}}.dump();
}

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() : key_(*keys::create()) {
    write_text(exe(), kOldBytes);
    fs::permissions(exe(), fs::perms::owner_all);
  }
  // The installed executable's name on this system.
  std::string exe() const {
    return (dir_ / (platform::os_name() == "windows" ? "Orvane Link.exe" : "orvane-link")).string();
  }
  std::string old() const { return old_path(exe()); }

  // Publishes `bytes` as version `version` with the manifest's size and digest as given
  // (the real ones by default).
  void publish(const std::string& version, const std::string& bytes, std::optional<std::int64_t> size = {},
               std::optional<std::string> sha = {}) {
    server_.answer("/files/new", {200, bytes});
    server_.answer("/link/latest.json",
                   {200, envelope(key_, manifest_json(version, server_.url("/files/new"),
                                                      size.value_or(static_cast<std::int64_t>(bytes.size())),
                                                      sha.value_or(sha256_hex(bytes))))});
  }

  Options options() {
    return {.url = server_.url("/link/latest.json"),
            .key = std::string(key_.public_key()),
            .version = "0.4.8",
            .exe = exe(),
            .restart =
                [this](const std::string& path) {
                  restarted_ = path;
                  return core::Status();
                },
            .log = [this](const std::string& line) { log_.push_back(line); }};
  }

  // The folder holds only the executable, unchanged.
  void expect_untouched() {
    EXPECT_EQ(read_text(exe()), kOldBytes);
    EXPECT_FALSE(fs::exists(dir_ / "update.download"));
    EXPECT_FALSE(fs::exists(old()));
    EXPECT_EQ(restarted_, "");
  }

  static constexpr char kOldBytes[] = "old executable";
  olink::testing::TempDir dir_;
  keys::PrivateKey key_;
  Server server_;
  std::string restarted_;
  std::vector<std::string> log_;
};

TEST(Newer, Versions) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  for (const Case& c : {Case{"0.4.9", "0.4.8", true},       Case{"0.4.8", "0.4.8", false},
                        Case{"0.4.7", "0.4.8", false},      Case{"1.2.10", "1.2.9", true},
                        Case{"v1.2.10", "1.2.9", true},     Case{"1.2.10", "v1.2.9", true},
                        Case{"1.3.0-beta", "1.2.9", true},  Case{"1.2.3-beta", "1.2.3", false},
                        Case{"1.0.0", "dev", false},        Case{"dev", "0.0.1", false},
                        Case{"1.2", "1.1.9", false},        Case{"1.2.3.4", "1.1.9", false},
                        Case{"1..3", "1.1.9", false},       Case{"1.2.x", "1.1.9", false},
                        Case{"vv1.2.3", "1.1.9", false},    Case{"2.0.0", "1.-1.0", false},
                        Case{"10.0.0", "9.99.99", true}}) {
    EXPECT_EQ(newer(c.candidate, c.current), c.newer) << c.candidate << " over " << c.current;
  }
}

TEST(OldPath, BeforeTheExtensionOfTheLastName) {
  for (auto [exe, old] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/home/a/.local/share/orvane-link/orvane-link", "/home/a/.local/share/orvane-link/orvane-link.old"},
           {"C:\\Users\\a\\Orvane Link\\Orvane Link.exe", "C:\\Users\\a\\Orvane Link\\Orvane Link.old.exe"},
           {"/opt/v1.2/orvane-link", "/opt/v1.2/orvane-link.old"},
           {"C:\\v1.2\\orvane", "C:\\v1.2\\orvane.old"}}) {
    EXPECT_EQ(old_path(exe), old) << exe;
  }
}

TEST(Parse, Texts) {
  auto key = *keys::create();
  auto other = *keys::create();
  const std::string good = manifest_json("0.4.9", "http://x/", 1, "ab");
  const std::string signature = core::base64_encode(*core::base64url_decode(keys::sign(key, good)));
  const auto envelope_of = [](const std::string& manifest, const std::string& sig) {
    return nlohmann::json{{"manifest", manifest}, {"signature", sig}}.dump();
  };
  const std::string unsigned_bad = "{\"files\":{}}";
  const std::string not_json = "not json";
  const std::string not_envelope = "not an update manifest";
  const std::string not_signed = "the update is not signed by BRASK";
  const std::string malformed = "the update manifest is malformed";
  struct Case {
    std::string envelope;
    std::string key;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {envelope(key, good), std::string(key.public_key()), ""},
      {"not json", std::string(key.public_key()), not_envelope},
      {"[1,2]", std::string(key.public_key()), not_envelope},
      {"{\"manifest\":1}", std::string(key.public_key()), not_envelope},
      {envelope(other, good), std::string(key.public_key()), not_signed},
      {envelope(key, good), std::string(key.public_key()).substr(0, 31), not_signed},
      {envelope_of("@@@", signature), std::string(key.public_key()), not_signed},
      {envelope_of(core::base64_encode(good), "@@@"), std::string(key.public_key()), not_signed},
      {envelope_of(core::base64_encode(good + " "), signature), std::string(key.public_key()), not_signed},
      {envelope(key, not_json), std::string(key.public_key()), malformed},
      {envelope(key, unsigned_bad), std::string(key.public_key()), malformed},
      {envelope(key, "{\"version\":\"\"}"), std::string(key.public_key()), malformed},
      {envelope(key, "{\"version\":\"1.0.0\",\"files\":{\"linux-amd64\":{\"size\":\"1\"}}}"),
       std::string(key.public_key()), malformed},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.envelope, c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().text;
      EXPECT_EQ(parsed->version, "0.4.9");
      EXPECT_EQ(parsed->files.at(platform_key()).url, "http://x/");
      continue;
    }
    ASSERT_FALSE(parsed) << c.envelope;
    EXPECT_EQ(parsed.error().text, c.error) << c.envelope;
  }
  EXPECT_TRUE(parse(envelope(other, good), other.public_key()));
  EXPECT_TRUE(parse(envelope(key, "x"), key.public_key()).error().is(signature_error()) == false);
  EXPECT_TRUE(parse(envelope(other, good), key.public_key()).error().is(signature_error()));
}

TEST(Platform, KeyOfThisSystem) {
#if defined(__x86_64__)
  EXPECT_EQ(platform_key(), platform::os_name() == "windows" ? "windows-amd64" : "linux-amd64");
#endif
}

TEST_F(UpdateTest, CheckFindsOnlyANewerVersionForThisPlatform) {
  struct Case {
    std::string version;
    std::string platform;
    bool found;
  };
  const std::string other = platform_key() == "windows-amd64" ? "linux-amd64" : "windows-amd64";
  for (const Case& c : {Case{"0.4.9", platform_key(), true}, Case{"0.4.8", platform_key(), false},
                        Case{"0.4.7", platform_key(), false}, Case{"0.4.9", other, false}}) {
    server_.answer("/link/latest.json", {200, envelope(key_, manifest_json(c.version, "http://x/", 1, "ab", c.platform))});
    Updater updater(options());
    auto checked = updater.check(core::Context::background());
    ASSERT_TRUE(checked) << checked.error().text;
    ASSERT_EQ(checked->has_value(), c.found) << c.version << " " << c.platform;
    if (c.found) {
      EXPECT_EQ((*checked)->first.version, "0.4.9");
    }
  }
}

TEST_F(UpdateTest, CheckFailures) {
  const auto padded = [this](std::size_t size) {
    // A valid envelope followed by blanks: cut at 64 KiB it no longer parses.
    std::string e = envelope(key_, manifest_json("0.4.9", "http://x/", 1, "ab"));
    return "{\"pad\":\"" + std::string(size, 'x') + "\"," + e.substr(1);
  };
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {500, "oops", "update server answered 500"},
      {404, "", "update server answered 404"},
      {200, padded(70 * 1000), "not an update manifest"},
      {200, envelope(*keys::create(), manifest_json("0.4.9", "http://x/", 1, "ab")),
       "the update is not signed by BRASK"},
  };
  for (const Case& c : cases) {
    server_.answer("/link/latest.json", {c.status, c.body});
    Updater updater(options());
    auto outcome = updater.now(core::Context::background(), nullptr, nullptr);
    ASSERT_FALSE(outcome.status);
    EXPECT_EQ(outcome.status.error().text, c.error);
    EXPECT_EQ(server_.requests("/files/new"), 0);
    expect_untouched();
  }
  // Under the limit the same padding still parses.
  server_.answer("/link/latest.json", {200, padded(60 * 1000)});
  EXPECT_TRUE(Updater(options()).check(core::Context::background()));
}

TEST_F(UpdateTest, DownloadFailuresLeaveTheExecutable) {
  const std::string bytes = "new executable";
  struct Case {
    std::optional<std::int64_t> size;
    std::optional<std::string> sha;
    int status;
    std::string error;
  };
  const std::string mismatch = "the downloaded update does not match the signed manifest";
  const Case cases[] = {
      {{}, std::string(64, '0'), 200, mismatch},
      {static_cast<std::int64_t>(bytes.size()) - 1, {}, 200, mismatch},  // the server sends one byte more
      {static_cast<std::int64_t>(bytes.size()) + 1, {}, 200, mismatch},
      {0, {}, 200, "the update has an unexpected size"},
      {-1, {}, 200, "the update has an unexpected size"},
      {kMaxDownload + 1, {}, 200, "the update has an unexpected size"},
      {{}, {}, 500, "update server answered 500"},
  };
  for (const Case& c : cases) {
    publish("0.4.9", bytes, c.size, c.sha);
    if (c.status != 200) server_.answer("/files/new", {c.status, "no"});
    Updater updater(options());
    auto outcome = updater.now(core::Context::background(), nullptr, nullptr);
    ASSERT_FALSE(outcome.status);
    EXPECT_EQ(outcome.status.error().text, c.error);
    expect_untouched();
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(UpdateTest, UpdateSwapsAndRestarts) {
  const std::string bytes(300 * 1024, 'n');
  std::string upper = sha256_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("0.4.9", bytes, {}, upper);
  Updater updater(options());
  std::string heard;
  auto outcome = updater.now(core::Context::background(), [] { return true; },
                             [&heard](const std::string& version) { heard = version; });
  ASSERT_TRUE(outcome.status) << outcome.status.error().text;
  EXPECT_EQ(outcome.version, "0.4.9");
  EXPECT_EQ(heard, "0.4.9");
  EXPECT_EQ(read_text(exe()), bytes);
  EXPECT_EQ(read_text(old()), kOldBytes);
  EXPECT_FALSE(fs::exists(dir_ / "update.download"));
  // The download became the program: owner-only, and executable where that is a mode.
  if (platform::os_name() == "windows") {
    EXPECT_EQ(olink::testing::open_to_others(exe()), "");
  } else {
    EXPECT_EQ(fs::status(exe()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_EQ(restarted_, exe());
  EXPECT_EQ(log_, std::vector<std::string>{"Updated to 0.4.9."});

  cleanup(exe());
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_EQ(read_text(exe()), bytes);
}

TEST_F(UpdateTest, DevVersionNeverUpdates) {
  publish("99.0.0", "new");
  Options o = options();
  o.version = "dev";
  auto outcome = Updater(o).now(core::Context::background(), nullptr, nullptr);
  EXPECT_TRUE(outcome.status);
  EXPECT_EQ(outcome.version, "");
  expect_untouched();
}

// A check waiting for readiness holds the updater: nothing is downloaded meanwhile,
// and a second check gets ErrBusy (a scheduled one no error).
TEST_F(UpdateTest, SecondCheckIsBusyWhileTheFirstWaits) {
  publish("0.4.9", "new executable");
  Updater updater(options());
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, go = false;
  const auto ready = [&] {
    std::unique_lock<std::mutex> lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return true;
  };
  std::thread first([&] { EXPECT_TRUE(updater.now(core::Context::background(), ready, nullptr).status); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return asked; });
  }
  EXPECT_EQ(server_.requests("/files/new"), 0);
  auto second = updater.now(core::Context::background(), nullptr, nullptr);
  ASSERT_FALSE(second.status);
  EXPECT_TRUE(second.status.error().is(busy_error()));
  EXPECT_EQ(second.status.error().text, "an update check is already under way");
  EXPECT_TRUE(updater.once(core::Context::background()));
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(server_.requests("/files/new"), 1);
  EXPECT_EQ(read_text(exe()), "new executable");
}

TEST_F(UpdateTest, WaitingForIdleEndsWithTheContext) {
  publish("0.4.9", "new executable");
  auto scope = core::with_cancel(core::Context::background());
  Options o = options();
  o.idle = [&scope] {
    scope.cancel();
    return false;
  };
  auto done = Updater(o).once(scope.context());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, core::ErrorCode::kCanceled);
  EXPECT_EQ(server_.requests("/files/new"), 0);
  expect_untouched();
}

TEST_F(UpdateTest, RunReturnsAtOnceWithoutKeyAddressOrExecutable) {
  for (int missing = 0; missing < 3; ++missing) {
    Options o = options();
    if (missing == 0) o.key = "short";
    if (missing == 1) o.url.clear();
    if (missing == 2) o.exe.clear();
    // With everything present this would wait two minutes on a context that never ends.
    Updater(o).run(core::Context::background());
  }
}

// Run in processes of their own by the test below. This one runs from the installed
// executable and updates it, restarting into the new one once this process has ended.
TEST(RestartHelper, Update) {
  const char* url = std::getenv("OLINK_UPDATE_URL");
  if (!url) GTEST_SKIP() << "run by UpdateTest.RestartStartsTheNewExecutableAfterThisProcessEnded";
  olink::testing::write_text(std::getenv("OLINK_UPDATE_PID_FILE"), std::to_string(olink::testing::this_process()));
  Updater updater({.url = url,
                   .key = *core::base64_decode(std::getenv("OLINK_UPDATE_KEY")),
                   .version = "0.4.8",
                   .exe = std::getenv("OLINK_UPDATE_EXE"),
                   .restart = [](const std::string& exe) { return platform::start_after_exit({exe}); }});
  auto outcome = updater.now(core::Context::background(), nullptr, nullptr);
  ASSERT_TRUE(outcome.status) << outcome.status.error().text;
  EXPECT_EQ(outcome.version, "0.4.9");
}

// The new version, started with no arguments (GTEST_FILTER picks this): notes whether
// the process that updated it had ended, then clears what the update left, as the
// program does at its start.
TEST(RestartHelper, Restarted) {
  const char* marker = std::getenv("OLINK_UPDATE_MARKER");
  if (!marker) GTEST_SKIP() << "run by UpdateTest.RestartStartsTheNewExecutableAfterThisProcessEnded";
  const std::string exe = std::getenv("OLINK_UPDATE_EXE");
  const int updater = std::stoi(read_text(std::getenv("OLINK_UPDATE_PID_FILE")));
  const bool ended = olink::testing::process_ended(updater);
  cleanup(exe);
  const bool old_left = fs::exists(old_path(exe));
  ASSERT_TRUE(core::write_private_file(marker, std::string(ended ? "ended" : "running") +
                                                   (old_left ? ", old executable left" : ", old executable removed")));
}

// The whole round on the real system: the installed program (this test program) updates
// itself while it runs, the new one (the same with bytes of its own at the end, which
// no loader reads) starts once the old one has ended and removes the old file.
TEST_F(UpdateTest, RestartStartsTheNewExecutableAfterThisProcessEnded) {
  auto self = platform::executable_path();
  ASSERT_TRUE(self) << self.error().text;
  auto program = core::read_file(core::utf8_path(*self));
  ASSERT_TRUE(program) << program.error().text;
  write_text(exe(), *program);
  fs::permissions(exe(), fs::perms::owner_all);
  const std::string next = *program + "version 0.4.9";
  publish("0.4.9", next);
  const fs::path marker = dir_ / "marker";
  const fs::path pid_file = dir_ / "updater.pid";
  auto updater = platform::run_process({.argv = {exe(), "--gtest_filter=RestartHelper.Update"},
                                        .env_changes = {{"OLINK_UPDATE_URL", server_.url("/link/latest.json")},
                                                        {"OLINK_UPDATE_KEY", core::base64_encode(key_.public_key())},
                                                        {"OLINK_UPDATE_EXE", exe()},
                                                        {"OLINK_UPDATE_PID_FILE", pid_file.string()},
                                                        {"OLINK_UPDATE_MARKER", marker.string()},
                                                        {"GTEST_FILTER", "RestartHelper.Restarted"}},
                                        .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(updater) << updater.error().text;
  ASSERT_EQ(updater->exit_code, 0) << updater->output;
  ASSERT_TRUE(olink::testing::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(60)))
      << "the new version never started";
  EXPECT_EQ(read_text(marker), "ended, old executable removed");
  EXPECT_TRUE(read_text(exe()) == next) << "the new version is not in place";
  EXPECT_FALSE(fs::exists(dir_ / "update.download"));
}

TEST_F(UpdateTest, SwapPutsTheOldExecutableBackWhenTheDownloadCannotMove) {
  auto moved = update::swap(exe(), (dir_ / "missing").string());
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_text(exe()), kOldBytes);
  EXPECT_FALSE(fs::exists(old()));
  auto nothing = update::swap((dir_ / "no-exe").string(), exe());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(read_text(exe()), kOldBytes);
}

}  // namespace
}  // namespace olink::update
