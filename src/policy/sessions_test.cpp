// Control sessions through the gate: approved starts, joining, plans and passes, and
// passkey enrolment, with approvals signed by real keys.
#include <thread>

#include "approval/testing/passkey.h"
#include "core/files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "policy/internal.h"
#include "policy/test_fixture.h"

namespace olink::policy {
namespace {

using approval::testing::Algorithm;
using approval::testing::Passkey;

class CountingBrowser : public Browser {
 public:
  core::Result<nlohmann::ordered_json> call(const core::Context&, std::string_view operation,
                                            const nlohmann::json& arguments) override {
    std::lock_guard<std::mutex> guard(mu);
    calls.emplace_back(operation, arguments);
    nlohmann::ordered_json out;
    out["clicked"] = true;
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> calls;
};

class Sessions : public Gate {
 protected:
  void SetUp() override {
    Gate::SetUp();
    pair(3);
    config::Config c = **config::load();
    c.approver = passkey.approver();
    ASSERT_TRUE(config::save(c));
    state = home.home() / "approvals.json";
    sessions = session::Manager::create({.now = [this] { return clock.now(); }});
  }

  std::shared_ptr<Policy> make_policy() {
    return make([this](Options& o) {
      o.session = sessions;
      o.state_path = state.string();
      o.browser = browser;
    });
  }

  // The approval JSON for exactly this call.
  std::string approve(const std::string& tool, const std::string& arguments) {
    approval::testing::Call call{.device_id = "dev-1", .tool = tool, .arguments = arguments,
                                 .nonce = "nonce-" + std::to_string(++nonces)};
    call.exp = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() + 60'000;
    return core::to_wire(approval::to_json(passkey.approve(call)));
  }

  Answer approved_call(Policy& policy, const std::string& tool, const std::string& arguments) {
    return call(policy, tool, arguments, 3, approve(tool, arguments));
  }

  Passkey passkey{Algorithm::kEs256, "cred-1"};
  std::filesystem::path state;
  std::shared_ptr<session::Manager> sessions;
  std::shared_ptr<CountingBrowser> browser = std::make_shared<CountingBrowser>();
  int nonces = 0;
};

TEST_F(Sessions, ApprovedStartThenJoinWithoutApproval) {
  auto policy = make_policy();
  const std::string args = R"({"purpose":"tidy up","minutes":0,"files":true})";
  auto started = approved_call(*policy, "session.start", args);
  ASSERT_TRUE(started) << started.error().text;
  auto running = sessions->active();
  ASSERT_TRUE(running);
  EXPECT_EQ((*started)["session"], running->id);
  EXPECT_EQ(running->until, clock.now() + 10min);
  EXPECT_EQ((*started)["files"], true);
  json entry = last_log();
  EXPECT_EQ(entry["tool"], "session.start");
  EXPECT_EQ(entry["approved"], true);
  EXPECT_EQ(entry["until"], core::local_seconds(running->until));

  auto joined = call(*policy, "session.start", R"({"purpose":"more"})");
  ASSERT_TRUE(joined) << joined.error().text;
  EXPECT_EQ((*joined)["joined"], true);
  EXPECT_EQ((*joined)["session"], running->id);
  EXPECT_EQ(last_log()["joined"], running->id);
  EXPECT_EQ(sessions->active()->purpose, "tidy up");  // joining changes nothing

  // The same approval again is a replay.
  std::string approval = approve("session.start", args);
  ASSERT_TRUE(call(*policy, "session.start", args, 3, approval));
  EXPECT_EQ(call(*policy, "session.start", args, 3, approval).error().text, "approval rejected: already used");
}

TEST_F(Sessions, HugeMinutesGiveTheLongestSessionNotAShortOne) {
  auto policy = make_policy();
  for (const std::string minutes : {"9223372036854775807", "-9223372036854775808"}) {
    const std::string args = R"({"minutes":)" + minutes + "}";
    ASSERT_TRUE(approved_call(*policy, "session.start", args)) << minutes;
    EXPECT_EQ(sessions->active()->until, clock.now() + (minutes[0] == '-' ? 10min : 30min)) << minutes;
  }
}

TEST_F(Sessions, ApprovalForOtherArgumentsIsRefused) {
  auto policy = make_policy();
  std::string approval = approve("run", R"({"command":"dir"})");
  auto answer = call(*policy, "run", R"({"command":"dir "})", 3, approval);
  EXPECT_EQ(answer.error().text, "approval rejected: signed for a different action");
  EXPECT_EQ(last_log()["reason"], "approval rejected: signed for a different action");
}

TEST_F(Sessions, PlanChecks) {
  std::filesystem::create_directories(documents + "/Old");
  std::filesystem::create_directories(home.home() / ".ssh");
  config::Config c = **config::load();
  struct Case {
    PlanInput plan;
    std::string error;  // empty: accepted
  } cases[] = {
      {{.commands = std::vector<std::string>(11, "dir")}, "the plan names too many folders, commands or buttons"},
      {{.deletes = {home.home().string()}}, "the plan cannot cover deleting in the whole user folder: name the folders"},
      {{.deletes = {"~/Documents/Old"}}, ""},
      {{.deletes = {"~/.ssh"}}, protected_error().text},
      {{.deletes = {"~/Orvane/Missing"}},
       "the plan's folder \"~/Orvane/Missing\" is not a folder Orvane can use here: " +
           platform::resolve(platform::join(allowed, "Missing")).error().text},
      {{.deletes = {documents + "/report.txt"}}, "the plan's folder " + json(documents + "/report.txt").dump() + " is not a folder"},
      {{.deletes = {"  "}}, "the plan's folder \"  \": empty path"},
      {{.commands = {"  \t"}}, "a command in the plan is empty or too long"},
      {{.commands = {std::string(4001, 'x')}}, "a command in the plan is empty or too long"},
      {{.buttons = {{"shop.test", " "}}}, "a button in the plan has no label or no site"},
      {{.buttons = {{std::string(301, 's'), "Buy"}}}, "a button in the plan has no label or no site"},
      {{.commands = {std::string(4000, 'x')}, .buttons = {{std::string(300, 's'), std::string(200, 'l')}}}, ""},
  };
  for (const auto& c2 : cases) {
    auto checked = check_plan(c, c2.plan);
    EXPECT_EQ(checked ? "" : checked.error().text, c2.error);
  }
  auto ok = check_plan(c, {.id = "p", .deletes = {"~/Documents/Old"}, .commands = {" dir "}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->deletes, std::vector<std::string>{(core::utf8_path(documents) / "Old").string()});
  EXPECT_EQ(ok->commands, std::vector<std::string>{" dir "});  // kept as written
  EXPECT_EQ(ok->home, home.home().string());
}

TEST_F(Sessions, PlanCoversExactlyWhatItNames) {
  std::filesystem::create_directories(documents + "/Old");
  olink::testing::write_text(documents + "/Old/a.txt", "old");
  config::Config c = **config::load();
  sessions->start_planned("", 30min, false,
                          session::Plan{.deletes = {documents + "/Old"}, .commands = {"dir"}, .buttons = {{"shop.test", "Buy"}}});
  const auto covers = [&](const std::string& tool, const json& args) {
    const Call call{tool, core::to_wire(args), 3, ""};
    return pass_covers(sessions.get(), c, read_request(call, *find_tool(tool)));
  };
  EXPECT_TRUE(covers("files.write", {{"action", "delete"}, {"path", documents + "/Old/a.txt"}}));
  EXPECT_FALSE(covers("files.write", {{"action", "delete"}, {"path", documents + "/Old"}}));
  EXPECT_FALSE(covers("files.write", {{"action", "move"}, {"path", documents + "/Old/a.txt"}, {"to", "x"}}));
  EXPECT_TRUE(covers("run", {{"command", "dir"}}));
  EXPECT_FALSE(covers("run", {{"command", "dir "}}));
  EXPECT_FALSE(covers("run", {{"command", "DIR"}}));
  EXPECT_TRUE(covers("browser.confirm", {{"site", "shop.test"}, {"label", "Buy"}, {"tab", 3}}));
  EXPECT_FALSE(covers("browser.confirm", {{"site", "shop.test"}, {"label", "Pay"}}));
  EXPECT_TRUE(covers("session.start", json::object()));
}

TEST_F(Sessions, WorkPassCoversFileWorkOnly) {
  config::Config c = **config::load();
  const auto covers = [&](const json& args) {
    const Call call{"files.write", core::to_wire(args), 3, ""};
    return pass_covers(sessions.get(), c, read_request(call, *find_tool(call.name)));
  };
  const json create = {{"action", "create"}, {"path", "a.txt"}};
  EXPECT_FALSE(covers(create));  // no session
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_FALSE(covers(create));  // no pass
  sessions->start_planned("", 10min, true, std::nullopt);
  EXPECT_TRUE(covers(create));
  EXPECT_TRUE(covers({{"action", "move"}, {"path", "a"}, {"to", "b"}}));
  EXPECT_FALSE(covers({{"action", "delete"}, {"path", "a.txt"}}));
  EXPECT_FALSE(covers({{"action", "create"}, {"path", 5}}));  // does not decode
}

// Arguments are read once, but arguments that do not decode are refused only where
// the tool starts its work: the checks before that read what they can of them.
TEST_F(Sessions, WhichRefusalWinsWhenArgumentsDoNotDecode) {
  auto policy = make_policy();
  const auto running = [&] { sessions->start_planned("", 10min, false, std::nullopt); };
  const auto planned = [&] { sessions->start_planned("", 30min, false, session::Plan{.commands = {"dir"}}); };
  const auto pass_ended = [&] {
    sessions->start_planned("", 10min, true, std::nullopt);
    sessions->end("esc");
  };
  struct Case {
    const char* what;
    std::string tool;
    json args;
    bool approved;
    std::function<void()> session;  // the session state the case needs
    std::string error;
  } cases[] = {
      {"reach still sees the paths", "files.write",
       {{"action", "move"}, {"path", own_folder()}, {"to", allowed + "/Docs"}, {"content", 5}}, true, running,
       "Projects is one of the user folder's own folders: it cannot be moved or renamed, only what is in it"},
      {"a plan covers nothing that does not decode", "run", {{"command", 5}}, false, planned,
       "approval rejected: missing"},
      {"approved, then refused by the dispatch", "run", {{"command", 5}}, true, running, "invalid arguments"},
      {"a write that does not decode is neither pass nor plan kind", "files.write",
       {{"action", "create"}, {"path", "a.txt"}, {"content", 5}}, false, pass_ended, "approval rejected: missing"},
  };
  for (const auto& c : cases) {
    c.session();
    const std::string args = core::to_wire(c.args);
    auto answer = c.approved ? approved_call(*policy, c.tool, args) : call(*policy, c.tool, args);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().text, c.error) << c.what;
  }
}

TEST_F(Sessions, ButtonsAreSpentOnceEvenWhenCallsRace) {
  auto policy = make_policy();
  sessions->start_planned("", 30min, false, session::Plan{.buttons = {{"shop.test", "Buy"}}});
  const std::string args = R"({"tab":7,"ref":"e12","label":"Buy","site":"shop.test","approved":false})";
  std::vector<std::string> outcomes(2);
  std::thread first([&] {
    auto a = call(*policy, "browser.confirm", args);
    outcomes[0] = a ? "clicked" : a.error().text;
  });
  std::thread second([&] {
    auto a = call(*policy, "browser.confirm", args);
    outcomes[1] = a ? "clicked" : a.error().text;
  });
  first.join();
  second.join();
  std::sort(outcomes.begin(), outcomes.end());
  // The loser saw the button gone at the gate (so it needs the passkey) or when spending it.
  std::vector<std::string> losers{"approval rejected: missing",
                                  "the plan does not cover this button (any more): pressing it needs the passkey now"};
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "clicked"), 1);
  std::string loser = outcomes[0] == "clicked" ? outcomes[1] : outcomes[0];
  EXPECT_NE(std::find(losers.begin(), losers.end(), loser), losers.end()) << loser;
  ASSERT_EQ(browser->calls.size(), 1u);
  EXPECT_EQ(browser->calls[0].first, "click");
  EXPECT_EQ(core::to_wire(browser->calls[0].second),
            R"({"approved":true,"label":"Buy","ref":"e12","site":"shop.test","tab":7})");
}

TEST_F(Sessions, EnrolmentThroughTheGate) {
  auto policy = make_policy();
  const std::string args =
      R"({"credentialId":"cred-2","key":{"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}})";
  EXPECT_EQ(call(*policy, "approvers.add", args, 1).error().text, "approval rejected: missing");
  auto added = call(*policy, "approvers.add", args, 1, approve("approvers.add", args));
  ASSERT_TRUE(added) << added.error().text;
  EXPECT_EQ(core::to_wire(*added), R"({"added":true,"trusted":true})");
  config::Config c = **config::load();
  ASSERT_EQ(c.approvers.size(), 1u);
  EXPECT_EQ(c.approvers[0].rp_id, passkey.approver().rp_id);
  EXPECT_EQ(c.approvers[0].origin, passkey.approver().origin);
  EXPECT_EQ(last_log()["trusted"], 2);
}

TEST_F(Sessions, EnrolmentRules) {
  Options options;
  config::Config c = **config::load();
  const auto add = [&](const config::Config& with, const json& args) {
    const Call call{"approvers.add", core::to_wire(args), 1, ""};
    const Reach reach{with.folders, ""};
    const Step step{core::Context::background(), options, call, with, reach, Backing::kApproved};
    auto a = dispatch(step, read_request(call, *find_tool(call.name)));
    return a ? core::to_wire(*a) : a.error().text;
  };
  const json ec = {{"kty", "EC"}, {"crv", "P-256"}, {"x", "x"}, {"y", "y"}};
  EXPECT_EQ(add(c, {{"credentialId", "cred-1"}, {"key", ec}}), R"({"added":false,"trusted":true})");
  EXPECT_EQ(add(c, {{"credentialId", std::string(1025, 'c')}, {"key", ec}}), "invalid passkey");
  EXPECT_EQ(add(c, {{"credentialId", ""}, {"key", ec}}), "invalid passkey");
  EXPECT_EQ(add(c, {{"credentialId", "c"}, {"key", {{"kty", "EC"}, {"crv", "P-384"}, {"x", "x"}, {"y", "y"}}}}),
            "invalid passkey key");
  EXPECT_EQ(add(c, {{"credentialId", "c"}, {"key", {{"kty", "OKP"}, {"crv", "Ed25519"}}}}), "invalid passkey key");
  EXPECT_EQ(add(c, {{"credentialId", "c"}, {"key", {{"kty", "RSA"}, {"e", "AQAB"}}}}), "invalid passkey key");
  EXPECT_EQ(add(c, {{"credentialId", 5}}), "invalid arguments");

  config::Config nine = c;
  for (int i = 0; i < 9; ++i) nine.approvers.push_back({.credential_id = "more-" + std::to_string(i)});
  EXPECT_EQ(add(nine, {{"credentialId", "c"}, {"key", ec}}), "this computer already trusts 10 passkeys");
  config::Config eight = c;
  eight.approvers.resize(8);
  for (int i = 0; i < 8; ++i) eight.approvers[i].credential_id = "more-" + std::to_string(i);
  EXPECT_EQ(add(eight, {{"credentialId", std::string(1024, 'c')}, {"key", ec}}), R"({"added":true,"trusted":true})");
  EXPECT_EQ(last_log()["trusted"], 10);
}

}  // namespace
}  // namespace olink::policy
