// The desktop application's logic against the real dev service: pairing through the
// window's events, the service in the background, the tray menu and its actions. The
// window system is a shell that records what it is told and answers dialogs and the
// folder picker as each test says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "audit/audit.h"
#include "config/config.h"
#include "core/wire.h"
#include "desktop/desk.h"
#include "screen/test_window_linux.h"
#include "testing/display.h"
#include "tests/support/harness.h"

// Last: Xlib's macros would break the headers above.
#include <X11/extensions/XTest.h>

namespace olink::e2e {
namespace {

namespace fs = std::filesystem;
using desktop::Action;
using desktop::ItemKind;
using desktop::MenuItem;
using nlohmann::json;

const strings::Table& english() {
  static const strings::Table t = strings::load("en");
  return t;
}

std::string text(std::string_view key) { return strings::lookup(english(), key); }

// Records everything the desk asks of the window system. A question or a folder picker
// stays open until the test answers it.
class RecordingShell : public desktop::Shell {
 public:
  void show() override {
    std::lock_guard lock(mu_);
    ++shows_;
    visible_ = true;
  }
  void hide() override {
    std::lock_guard lock(mu_);
    ++hides_;
    visible_ = false;
  }
  bool visible() const override {
    std::lock_guard lock(mu_);
    return visible_;
  }
  void send(const std::string& event, const json& data) override {
    std::lock_guard lock(mu_);
    sent_.push_back({event, data});
  }
  void set_menu(std::vector<MenuItem> menu) override {
    std::lock_guard lock(mu_);
    menus_.push_back(std::move(menu));
  }
  void ask(desktop::Question question, std::function<void(bool yes)> answered) override {
    std::lock_guard lock(mu_);
    questions_.push_back(std::move(question));
    answer_ = std::move(answered);
  }
  void warn(const std::string& title, const std::string& message) override {
    std::lock_guard lock(mu_);
    warnings_.push_back({title, message});
  }
  void choose_folder(const std::string& title, std::function<void(const std::string& path)> chosen) override {
    std::lock_guard lock(mu_);
    picker_titles_.push_back(title);
    pick_ = std::move(chosen);
  }
  void show_orb() override {
    std::lock_guard lock(mu_);
    orb_shown_ = true;
  }
  void hide_orb() override {
    std::lock_guard lock(mu_);
    orb_shown_ = false;
  }
  void send_orb(const std::string& event, const json& data) override {
    std::lock_guard lock(mu_);
    if (event == "orb:state") orb_states_.push_back(data);
  }
  void open_file(const fs::path& path) override {
    std::lock_guard lock(mu_);
    opened_.push_back(path);
  }
  void open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
  }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
  }

  // Presses a button of the open question, as the person would.
  void answer(bool yes) {
    std::function<void(bool)> answered;
    {
      std::lock_guard lock(mu_);
      answered = std::exchange(answer_, nullptr);
    }
    ASSERT_TRUE(answered) << "no question is open";
    answered(yes);
  }
  // Chooses a folder in the open picker; none cancels it (nothing is called then).
  void pick(std::optional<std::string> path) {
    std::function<void(const std::string&)> chosen;
    {
      std::lock_guard lock(mu_);
      chosen = std::exchange(pick_, nullptr);
    }
    ASSERT_TRUE(chosen) << "no folder picker is open";
    if (path) chosen(*path);
  }

  // The view of the last "ui:state" sent to the page.
  json view() const {
    std::lock_guard lock(mu_);
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (it->first == "ui:state") return it->second["view"];
    }
    return nullptr;
  }
  std::string view_name() const { return view().value("view", ""); }
  // The view names sent from the `from`th event on, repeats of the same name counted once.
  std::vector<std::string> view_names(std::size_t from = 0) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (std::size_t i = from; i < sent_.size(); ++i) {
      std::string name = sent_[i].second["view"]["view"];
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }
  std::pair<std::string, json> last_sent() const {
    std::lock_guard lock(mu_);
    return sent_.empty() ? std::pair<std::string, json>{} : sent_.back();
  }
  std::size_t sent_count() const {
    std::lock_guard lock(mu_);
    return sent_.size();
  }

  std::vector<MenuItem> menu() const {
    std::lock_guard lock(mu_);
    return menus_.empty() ? std::vector<MenuItem>{} : menus_.back();
  }
  std::vector<std::vector<MenuItem>> menus() const {
    std::lock_guard lock(mu_);
    return menus_;
  }
  std::size_t menu_count() const {
    std::lock_guard lock(mu_);
    return menus_.size();
  }
  std::string first_row() const {
    auto rows = menu();
    return rows.empty() ? "" : rows.front().label;
  }

  std::vector<desktop::Question> questions() const {
    std::lock_guard lock(mu_);
    return questions_;
  }
  std::vector<std::string> picker_titles() const {
    std::lock_guard lock(mu_);
    return picker_titles_;
  }
  std::vector<std::pair<std::string, std::string>> warnings() const {
    std::lock_guard lock(mu_);
    return warnings_;
  }
  // The orb's last state ("hidden" before any) and whether it is shown.
  std::string orb_state() const {
    std::lock_guard lock(mu_);
    return orb_states_.empty() ? "hidden" : orb_states_.back()["state"].get<std::string>();
  }
  json orb() const {
    std::lock_guard lock(mu_);
    return orb_states_.empty() ? json() : orb_states_.back();
  }
  bool orb_shown() const {
    std::lock_guard lock(mu_);
    return orb_shown_;
  }
  int shows() const {
    std::lock_guard lock(mu_);
    return shows_;
  }
  int hides() const {
    std::lock_guard lock(mu_);
    return hides_;
  }
  int quits() const {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  mutable std::mutex mu_;
  bool visible_ = false;
  int shows_ = 0;
  int hides_ = 0;
  int quits_ = 0;
  std::vector<std::pair<std::string, json>> sent_;
  std::vector<std::vector<MenuItem>> menus_;
  std::vector<desktop::Question> questions_;
  std::function<void(bool)> answer_;
  std::vector<std::string> picker_titles_;
  std::function<void(const std::string&)> pick_;
  std::vector<std::pair<std::string, std::string>> warnings_;
  std::vector<json> orb_states_;
  bool orb_shown_ = false;
  std::vector<fs::path> opened_;
};

// Records the notifications the desk sends, as a notification server would show them.
class RecordingNotes : public presence::Notifier {
 public:
  void send(const std::string& id, const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    sent_.push_back({id, title, body});
  }
  void withdraw(const std::string& id) override {
    std::lock_guard lock(mu_);
    sent_.push_back({"withdraw", id});
  }
  std::vector<std::vector<std::string>> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> sent_;
};

// The first item anywhere in `menu` that `match` accepts.
std::optional<MenuItem> find_item(const std::vector<MenuItem>& menu, const std::function<bool(const MenuItem&)>& match) {
  for (const auto& item : menu) {
    if (match(item)) return item;
    if (auto inner = find_item(item.children, match)) return inner;
  }
  return std::nullopt;
}

std::optional<MenuItem> item_for(const std::vector<MenuItem>& menu, Action action, int level = 0) {
  return find_item(menu, [&](const MenuItem& item) { return item.action == action && item.level == level; });
}

// The level whose radio item is checked; 0 when none is.
int checked_level(const std::vector<MenuItem>& menu) {
  auto radio = find_item(menu, [](const MenuItem& item) { return item.kind == ItemKind::kRadio && item.checked; });
  return radio ? radio->level : 0;
}

bool has_label(const std::vector<MenuItem>& menu, const std::string& label) {
  return find_item(menu, [&](const MenuItem& item) { return item.label == label; }).has_value();
}

// The activity log's entries of one kind.
std::vector<json> log_entries(const std::string& kind) {
  std::vector<json> entries;
  auto path = audit::path();
  if (!path || !fs::exists(*path)) return entries;
  for (const auto& line : testing::read_lines(*path)) {
    json entry = json::parse(line);
    if (entry["action"] == kind) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<config::Config> stored_config() {
  auto loaded = config::load();
  return loaded ? *loaded : std::nullopt;
}

// A loopback address where nothing listens: a port the system just gave and took back.
std::string closed_loopback_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

constexpr auto kWait = 30s;

class DeskTest : public ::testing::Test {
 protected:
  void TearDown() override { desk.reset(); }

  desktop::Options options() const { return {.version = "1.2.3", .server = service.base()}; }

  void make_desk(desktop::Options o) {
    desktop::Tunables tunables;
    tunables.pairing = {.poll = std::chrono::milliseconds(50), .deadline = kWait};
    tunables.screen = screen_actions;
    desk = std::make_unique<desktop::Desk>(std::move(o), english(), shell, notes, std::move(tunables));
  }

  // A desk started on a computer paired beforehand, its service connected.
  void start_paired(const json& approver = test_approver()) {
    auto paired = pair_in_process(service, approver);
    ASSERT_TRUE(paired) << paired.error().text;
    device_id = *paired;
    make_desk(options());
    ASSERT_FALSE(desk->start());
    ASSERT_TRUE(wait_connected());
  }

  bool wait_connected() {
    return eventually([&] { return service.device(device_id)["connected"] == true; }, kWait) &&
           eventually([&] { return shell.first_row() == text("tray.connected"); }, kWait);
  }

  void choose(Action action, int level = 0) {
    auto item = item_for(shell.menu(), action, level);
    ASSERT_TRUE(item) << "the menu has no such item";
    desk->choose(*item);
  }

  testing::FakeHome home;
  DevService service;
  RecordingShell shell;
  std::shared_ptr<RecordingNotes> notes = std::make_shared<RecordingNotes>();
  presence::ScreenControl::Actions screen_actions;
  std::unique_ptr<desktop::Desk> desk;
  std::string device_id;
};

TEST_F(DeskTest, UnpairedStartOpensTheCodeViewAndSendsTheWholeState) {
  make_desk(options());
  EXPECT_TRUE(desk->start());
  EXPECT_EQ(shell.view_name(), "code");
  EXPECT_EQ(shell.first_row(), "Not connected to Orvane");
  EXPECT_TRUE(item_for(shell.menu(), Action::kPair));
  EXPECT_FALSE(item_for(shell.menu(), Action::kOpen));

  desk->page_event("ui:ready", nullptr);
  auto [event, state] = shell.last_sent();
  EXPECT_EQ(event, "ui:state");
  EXPECT_EQ(state, (json{{"view", {{"view", "code"}, {"online", false}}}, {"strings", json(english())}, {"os", "linux"}}));
  EXPECT_EQ(shell.shows(), 0);  // the caller opens the window once the application started
}

TEST_F(DeskTest, PairingThroughThePageStartsTheServiceAndFollowsTheConnection) {
  make_desk(options());
  ASSERT_TRUE(desk->start());
  const std::size_t before = shell.sent_count();
  std::string code = service.control("code")["code"];
  desk->page_event("pair:code", code);

  std::string id = service.device_of_code(code, kWait);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return shell.view_name() == "working"; }, kWait));
  service.control("approve", {{"deviceId", id}, {"approver", test_approver()}});
  ASSERT_TRUE(eventually([&] { return shell.view_name() == "phrase"; }, kWait));
  EXPECT_EQ(shell.view()["phrase"], service.device(id)["phrase"]);
  service.control("activate", {{"deviceId", id}});
  ASSERT_TRUE(eventually([&] { return shell.view_name() == "done"; }, kWait));

  auto config = stored_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->device_id, id);
  std::string folders;
  for (const auto& folder : config->folders) folders += (folders.empty() ? "" : ", ") + folder;
  EXPECT_EQ(shell.view()["folder"], folders);
  auto names = shell.view_names(before);
  names.resize(std::min<std::size_t>(names.size(), 3));
  EXPECT_EQ(names, (std::vector<std::string>{"working", "phrase", "done"}));

  // The service runs: the relay connection comes up and the tray and window say so.
  device_id = id;
  ASSERT_TRUE(wait_connected());
  EXPECT_TRUE(eventually([&] { return shell.view()["online"] == true; }, kWait));

  // The status view follows the connection while it is open.
  choose(Action::kOpen);
  EXPECT_EQ(shell.view(), (json{{"view", "status"}, {"online", true}}));
  service.control("drop", {{"deviceId", id}});
  EXPECT_TRUE(eventually([&] { return shell.view()["online"] == false; }, kWait));
  EXPECT_TRUE(eventually([&] { return shell.first_row() == text("tray.connecting"); }, kWait));
  EXPECT_TRUE(eventually([&] { return shell.view()["online"] == true; }, kWait));
  EXPECT_EQ(shell.view_name(), "status");
}

TEST_F(DeskTest, PairingFailuresShowTheirLineAndTryAgainReturnsToTheCode) {
  struct Case {
    std::string name;
    std::string server;  // empty: the dev service
    json data;
    std::string line;
  };
  const std::vector<Case> cases{
      {"a code the service never gave", "", "123456", text("error.code")},
      {"the code as a list", "", json::array({"123456"}), text("error.code")},
      {"a number instead of text", "", 123456, text("error.code")},
      {"nothing listens at the server", closed_loopback_server(), "123456", text("error.network")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    if (!c.server.empty()) o.server = c.server;
    make_desk(o);
    ASSERT_TRUE(desk->start());
    desk->page_event("pair:code", c.data);
    ASSERT_TRUE(eventually([&] { return shell.view_name() == "error"; }, kWait));
    EXPECT_EQ(shell.view(), (json{{"view", "error"}, {"error", c.line}, {"online", false}}));
    desk->page_event("ui:again", nullptr);
    EXPECT_EQ(shell.view(), (json{{"view", "code"}, {"online", false}}));
    EXPECT_FALSE(stored_config());
    desk.reset();
  }
}

TEST_F(DeskTest, ACodeGivenAsAListReachesTheService) {
  make_desk(options());
  ASSERT_TRUE(desk->start());
  std::string code = service.control("code")["code"];
  desk->page_event("pair:code", json::array({json::array({code})}));
  EXPECT_FALSE(service.device_of_code(code, kWait).empty());
}

TEST_F(DeskTest, StartingPairedConnectsInTheBackground) {
  auto paired = pair_in_process(service);
  ASSERT_TRUE(paired) << paired.error().text;
  device_id = *paired;
  make_desk(options());
  EXPECT_FALSE(desk->start());
  EXPECT_EQ(shell.view_name(), "status");
  ASSERT_TRUE(wait_connected());
  // Every menu before the service reported the connection says it is connecting.
  auto menus = shell.menus();
  ASSERT_FALSE(menus.empty());
  EXPECT_EQ(menus.front().front().label, "Connecting to Orvane…");
  for (const auto& menu : menus) {
    if (menu.front().label == text("tray.connected")) break;
    EXPECT_EQ(menu.front().label, text("tray.connecting"));
  }
  EXPECT_TRUE(eventually([&] { return shell.view() == json{{"view", "status"}, {"online", true}}; }, kWait));
  EXPECT_EQ(shell.shows(), 0);
}

TEST_F(DeskTest, ARevocationReturnsToTheCodeWithoutOpeningTheWindow) {
  start_paired();
  service.control("revoke", {{"deviceId", device_id}});
  ASSERT_TRUE(eventually([&] { return shell.view_name() == "code"; }, kWait));
  EXPECT_TRUE(eventually([&] { return shell.first_row() == "Not connected to Orvane"; }, kWait));
  EXPECT_FALSE(stored_config());
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json"));
  EXPECT_EQ(shell.shows(), 0);
}

TEST_F(DeskTest, FullControlIsAskedForFirst) {
  start_paired();
  const int before = stored_config()->level;
  ASSERT_NE(before, 3);

  choose(Action::kSetLevel, 3);
  ASSERT_EQ(shell.questions().size(), 1u);
  const auto question = shell.questions().back();
  EXPECT_EQ(question.title, text("dialog.level3Title"));
  EXPECT_EQ(question.message, text("dialog.level3Message"));
  EXPECT_EQ(question.yes, "Allow");
  EXPECT_EQ(question.no, "Cancel");

  const std::size_t menus = shell.menu_count();
  shell.answer(false);
  EXPECT_EQ(stored_config()->level, before);
  EXPECT_GT(shell.menu_count(), menus);
  EXPECT_EQ(checked_level(shell.menu()), before);
  EXPECT_TRUE(log_entries("level").empty());

  choose(Action::kSetLevel, 3);
  shell.answer(true);
  EXPECT_EQ(stored_config()->level, 3);
  EXPECT_EQ(checked_level(shell.menu()), 3);
  auto logged = log_entries("level");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], 3);
}

TEST_F(DeskTest, LowerLevelsApplyAtOnce) {
  start_paired();
  for (int level : {2, 1, 2}) {
    SCOPED_TRACE(level);
    choose(Action::kSetLevel, level);
    EXPECT_EQ(stored_config()->level, level);
    EXPECT_EQ(checked_level(shell.menu()), level);
    auto logged = log_entries("level");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back()["level"], level);
  }
  EXPECT_TRUE(shell.questions().empty());
  EXPECT_EQ(log_entries("level").size(), 3u);
}

TEST_F(DeskTest, AFolderChosenInThePickerIsAllowedAndRemovedAgain) {
  start_paired();
  const fs::path work = home.home() / "Work";
  fs::create_directories(work);

  choose(Action::kAddFolder);
  EXPECT_EQ(shell.picker_titles(), std::vector<std::string>{text("tray.addFolder")});
  shell.pick(work.string());
  auto folders = stored_config()->folders;
  EXPECT_NE(std::find(folders.begin(), folders.end(), work.string()), folders.end());
  EXPECT_TRUE(has_label(shell.menu(), work.string()));
  auto added = log_entries("folders");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["change"], "add");
  EXPECT_EQ(added[0]["path"], work.string());

  auto removal = find_item(shell.menu(), [&](const MenuItem& item) {
    return item.action == Action::kRemoveFolder && item.path == work.string();
  });
  ASSERT_TRUE(removal);
  desk->choose(*removal);
  folders = stored_config()->folders;
  EXPECT_EQ(std::find(folders.begin(), folders.end(), work.string()), folders.end());
  EXPECT_FALSE(has_label(shell.menu(), work.string()));
  auto logged = log_entries("folders");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1]["change"], "remove");
  EXPECT_EQ(logged[1]["path"], work.string());
  EXPECT_TRUE(shell.warnings().empty());
}

TEST_F(DeskTest, AFolderTheConfigurationRefusesIsOnlyWarnedAbout) {
  start_paired();
  const fs::path file = home.home() / "notes.txt";
  testing::write_text(file, "not a folder");
  const fs::path missing = home.home() / "missing";
  const std::vector<std::pair<std::string, std::string>> cases{
      {file.string(), file.string() + " is not a folder"},
      {missing.string(), missing.string() + " is not a folder"},
      {"/", "a whole drive cannot be allowed; choose a folder"},
  };
  const auto folders = stored_config()->folders;
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    const std::size_t menus = shell.menu_count();
    const std::size_t warnings = shell.warnings().size();
    choose(Action::kAddFolder);
    shell.pick(path);
    ASSERT_EQ(shell.warnings().size(), warnings + 1);
    EXPECT_EQ(shell.warnings().back(), (std::pair<std::string, std::string>{"Orvane Link", error}));
    EXPECT_EQ(shell.menu_count(), menus);
    EXPECT_EQ(stored_config()->folders, folders);
  }
  EXPECT_TRUE(log_entries("folders").empty());
}

TEST_F(DeskTest, ACancelledPickerChangesNothing) {
  start_paired();
  const auto folders = stored_config()->folders;
  const std::size_t menus = shell.menu_count();
  choose(Action::kAddFolder);
  shell.pick(std::nullopt);
  EXPECT_EQ(stored_config()->folders, folders);
  EXPECT_EQ(shell.menu_count(), menus);
  EXPECT_TRUE(shell.warnings().empty());
  EXPECT_TRUE(log_entries("folders").empty());
}

TEST_F(DeskTest, DisconnectingAsksThenUnpairsEverywhere) {
  start_paired();
  choose(Action::kDisconnect);
  ASSERT_EQ(shell.questions().size(), 1u);
  auto question = shell.questions().back();
  EXPECT_EQ(question.title, text("dialog.disconnectTitle"));
  EXPECT_EQ(question.message, text("dialog.disconnectMessage"));
  EXPECT_EQ(question.yes, "Disconnect");
  EXPECT_EQ(question.no, "Cancel");
  shell.answer(false);
  EXPECT_TRUE(stored_config());
  EXPECT_EQ(service.device(device_id)["removed"], false);
  EXPECT_EQ(shell.shows(), 0);

  choose(Action::kDisconnect);
  shell.answer(true);
  EXPECT_FALSE(stored_config());
  EXPECT_EQ(service.device(device_id)["removed"], true);
  EXPECT_TRUE(eventually([&] { return service.device(device_id)["connected"] == false; }, kWait));
  EXPECT_EQ(shell.view(), (json{{"view", "code"}, {"online", false}}));
  EXPECT_EQ(shell.first_row(), "Not connected to Orvane");
  EXPECT_EQ(shell.shows(), 1);
}

TEST_F(DeskTest, WindowAndQuitItems) {
  start_paired();
  desk->page_event("ui:close", nullptr);
  EXPECT_EQ(shell.hides(), 1);

  choose(Action::kOpen);
  EXPECT_EQ(shell.view_name(), "status");
  EXPECT_EQ(shell.shows(), 1);

  desk->choose({.label = text("tray.pair"), .action = Action::kPair});
  EXPECT_EQ(shell.view_name(), "code");
  EXPECT_EQ(shell.shows(), 2);

  EXPECT_EQ(shell.quits(), 0);
  choose(Action::kQuit);
  EXPECT_EQ(shell.quits(), 1);
}

TEST_F(DeskTest, UpdatesNeedAnAddressAndAWholeReleaseKey) {
  testing::TempDir dir;
  testing::write_text(dir / "orvane-link", "installed");
  const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string key31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
  struct Case {
    std::string name;
    std::string url;
    std::string key;
    bool entries;
  };
  const std::vector<Case> cases{
      {"everything set", service.base() + "/link/latest.json", key32, true},
      {"no address", "", key32, false},
      {"a key of 31 bytes", service.base() + "/link/latest.json", key31, false},
      {"a key that is not base64", service.base() + "/link/latest.json", "not a key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.update_url = c.url;
    o.release_key = c.key;
    o.installed_exe = (dir / "orvane-link").string();
    make_desk(o);
    desk->start();
    EXPECT_EQ(item_for(shell.menu(), Action::kCheckUpdates).has_value(), c.entries);
    desk.reset();
  }
}

TEST_F(DeskTest, ATrayCheckOnTheSameVersionSaysUpToDate) {
  testing::TempDir dir;
  testing::write_text(dir / "orvane-link", "installed");
  json release = service.control("publish", {{"version", "1.2.3"}, {"path", (dir / "orvane-link").string()}});
  ASSERT_EQ(release["version"], "1.2.3") << release.dump();
  auto o = options();
  o.update_url = release["manifest"];
  o.release_key = release["key"];
  o.installed_exe = (dir / "orvane-link").string();
  make_desk(o);
  desk->start();
  choose(Action::kCheckUpdates);

  const std::vector<std::string> note{"update", "Orvane Link", "Orvane Link is up to date (version 1.2.3)."};
  ASSERT_TRUE(eventually([&] { return !notes->sent().empty(); }, kWait));
  EXPECT_EQ(notes->sent(), std::vector<std::vector<std::string>>{note});
  EXPECT_TRUE(has_label(shell.menu(), "Version 1.2.3 · up to date"));
  EXPECT_TRUE(item_for(shell.menu(), Action::kCheckUpdates));
  auto menus = shell.menus();
  EXPECT_TRUE(std::any_of(menus.begin(), menus.end(),
                          [](const auto& menu) { return has_label(menu, text("tray.checking")); }));
}

// Presses and lets go of Escape as if on the keyboard, on the test's own X server.
void press_escape() {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KeyCode code = XKeysymToKeycode(display, XK_Escape);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

bool has_button_press(const std::vector<screen::test::Received>& got, int x, int y) {
  return std::any_of(got.begin(), got.end(), [&](const screen::test::Received& r) {
    return r.type == ButtonPress && r.button == 1 && r.x == x && r.y == y;
  });
}

// Screen control as the person sees it, on an X server of the test's own: a session
// approved with the passkey shows the orb; the assistant looks and clicks; the person's
// own input holds it until Continue, and a new screenshot lets it go on; Esc ends the
// session. The person's input is made up: this X server has no device but the ones
// every program injects through.
TEST_F(DeskTest, AControlSessionLooksClicksWaitsForThePersonAndEndsWithEsc) {
  OLINK_REQUIRE_XVFB();
  testing::Xvfb xvfb;
  std::atomic<std::int64_t> human_ns{0};
  screen_actions.last_human = [&] { return core::Time(std::chrono::nanoseconds(human_ns.load())); };
  approval::testing::Passkey passkey(approval::testing::Algorithm::kEs256, "cred-desk");
  start_paired(approver_of(passkey));
  ASSERT_TRUE(config::set_level(3));
  auto call = [&](const std::string& tool, const json& arguments) {
    return service.control("call", {{"deviceId", device_id}, {"name", tool}, {"level", 3}, {"arguments", arguments}});
  };
  auto click = [&](int x, int y) { return call("input", {{"action", "click"}, {"x", x}, {"y", y}}); };

  json started = approved_call(service, device_id, passkey, "session.start", R"({"purpose":"demo","minutes":10})", "n-1");
  ASSERT_TRUE(started.contains("result")) << started.dump();
  EXPECT_TRUE(eventually([&] { return shell.orb_state() == "session" && shell.orb_shown(); }, kWait));
  EXPECT_TRUE(eventually([&] {
    return find_item(shell.menu(), [](const MenuItem& item) {
             return item.label.starts_with(text("tray.sessionActive") + " (");
           }).has_value();
  }, kWait));

  screen::test::TestWindow window(200, 100);
  json shot = call("screen.capture", json::object());
  ASSERT_TRUE(shot.contains("result")) << shot.dump().substr(0, 400);
  EXPECT_EQ(shot["result"]["width"], 1280);
  EXPECT_EQ(shot["result"]["height"], 720);
  json clicked = click(50, 40);
  ASSERT_TRUE(clicked.contains("result")) << clicked.dump();
  EXPECT_TRUE(has_button_press(window.received(), 50, 40));

  human_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(core::Clock::now().time_since_epoch()).count();
  auto held = std::async(std::launch::async, [&] { return click(60, 40); });
  ASSERT_TRUE(eventually([&] { return shell.orb_state() == "held"; }, kWait));
  EXPECT_EQ(shell.orb()["line"], text("orb.held"));
  desk->orb_event("orb:continue");
  json refused = held.get();
  EXPECT_NE(refused.dump().find("the person is using the computer"), std::string::npos) << refused.dump();
  EXPECT_FALSE(has_button_press(window.received(), 60, 40));

  ASSERT_TRUE(call("screen.capture", json::object()).contains("result"));
  ASSERT_TRUE(click(70, 40).contains("result"));
  EXPECT_TRUE(has_button_press(window.received(), 70, 40));

  // Esc stays caught for a while after the assistant's work, so the person can stop it.
  press_escape();
  EXPECT_TRUE(eventually([&] {
    auto ends = log_entries("session");
    return std::any_of(ends.begin(), ends.end(), [](const json& e) { return e.value("reason", "") == "esc"; });
  }, kWait));
  EXPECT_TRUE(eventually([&] { return shell.orb_state() != "session"; }, kWait));
  json after = click(80, 40);
  EXPECT_FALSE(after.contains("result")) << "no session, no input: " << after.dump();
}

}  // namespace
}  // namespace olink::e2e
