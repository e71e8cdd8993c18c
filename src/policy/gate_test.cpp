#include "core/files.h"
#include "policy/test_fixture.h"

namespace olink::policy {
namespace {

using olink::testing::write_text;

TEST_F(Gate, NotPairedIsNotLogged) {
  fs::remove(home.config_dir() / "config.json");
  auto policy = make();
  auto answer = call(*policy, "files.read", "{}");
  EXPECT_EQ(answer.error().text, "this computer is not paired");
  EXPECT_TRUE(log().empty());
}

TEST_F(Gate, PauseRefusesEvenUnknownToolsButNotifyAnswers) {
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  auto policy = make([this](Options& o) {
    o.paused_until = [this] { return clock.now() + 1h; };
    o.notify = [](const std::string&, const std::string&, const std::string&) { ADD_FAILURE() << "shown while paused"; };
  });
  std::string until = core::local_hours_minutes(clock.now() + 1h);
  for (std::string tool : {"files.read", "files.delete"}) {
    auto answer = call(*policy, tool, "{}");
    EXPECT_EQ(answer.error().text, "Orvane is paused on this computer until " + until);
    EXPECT_EQ(last_log()["reason"], "paused on this computer");
  }
  auto shown = call(*policy, "notify", R"({"kind":"turn","line":"your turn"})");
  ASSERT_TRUE(shown);
  EXPECT_EQ(core::to_wire(*shown), R"({"shown":false})");
  EXPECT_TRUE(policy->idle(1ns));  // refused calls do not count as work
}

TEST_F(Gate, UnknownToolsAreRefused) {
  auto policy = make();
  for (std::string tool : {"files.delete", "Files.read"}) {
    auto answer = call(*policy, tool, "{}");
    EXPECT_EQ(answer.error().text, tool + " is not available on this computer");
    json entry = last_log();
    EXPECT_EQ(entry["action"], "refused");
    EXPECT_EQ(entry["tool"], tool);
    EXPECT_EQ(entry["reason"], "unknown tool");
  }
}

TEST_F(Gate, LevelRaiseAskedWhenTheCompanyAllowsIt) {
  auto policy = make();
  auto answer = call(*policy, "run", R"({"command":"dir"})", 3);
  ASSERT_EQ(asker.questions().size(), 1u);
  EXPECT_EQ(asker.questions()[0], (std::pair<std::string, std::string>{"level3", ""}));
  EXPECT_EQ(stored_level(), 3);
  // The call went on to the approval step.
  EXPECT_EQ(answer.error().text, "approval rejected: missing");
  auto entries = log();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0]["action"], "level");
  EXPECT_EQ(entries[0]["level"], 3);
  EXPECT_EQ(entries[0]["asked"], true);
}

TEST_F(Gate, LevelRaiseRefusedByThePerson) {
  asker.answer = [](const core::Context&, const std::string&) { return false; };
  auto policy = make();
  auto answer = call(*policy, "run", R"({"command":"dir"})", 3);
  EXPECT_EQ(answer.error().text,
            "this needs level 3, and this computer allows level 1; only the person at the computer can allow it "
            "(Orvane Link asked, or it is in its menu)");
  EXPECT_EQ(last_log()["reason"], "local level");
  EXPECT_EQ(stored_level(), 1);
}

TEST_F(Gate, NoQuestionWhenTheCompanyAllowsLess) {
  auto policy = make();
  auto answer = call(*policy, "open", R"({"kind":"url","target":"https://x.test"})", 1);
  EXPECT_TRUE(asker.questions().empty());
  EXPECT_EQ(answer.error().text,
            "this needs level 2, and this computer allows level 1; only the person at the computer can allow it "
            "(Orvane Link asked, or it is in its menu)");
}

TEST_F(Gate, CompanyLevelZeroCountsAsOne) {
  pair(3);
  auto policy = make();
  auto answer = call(*policy, "files.write", R"({"action":"create","path":"a.txt"})", 0);
  EXPECT_EQ(answer.error().text, "this needs level 2, and your company allows level 1");
  EXPECT_EQ(last_log()["reason"], "company level");
}

TEST_F(Gate, ApprovalOfNullOrNotAnObjectCountsAsNone) {
  pair(3);
  auto policy = make();
  for (std::string approval : {"", "null", "[1,2]", "\"x\""}) {
    auto answer = call(*policy, "run", R"({"command":"dir"})", 3, approval);
    EXPECT_EQ(answer.error().text, "approval rejected: missing") << approval;
    EXPECT_EQ(last_log()["reason"], "approval rejected: missing");
  }
}

TEST_F(Gate, SessionToolsWithoutAManagerAreNotLogged) {
  pair(3);
  auto policy = make();
  auto answer = call(*policy, "input", R"({"action":"click","x":1,"y":2})");
  EXPECT_EQ(answer.error().text, "control sessions are not available on this computer yet");
  EXPECT_TRUE(log().empty());
}

TEST_F(Gate, SessionToolsNeedARunningSession) {
  pair(3);
  auto sessions = session::Manager::create({});
  auto policy = make([&](Options& o) { o.session = sessions; });
  auto answer = call(*policy, "screen.capture", "{}");
  EXPECT_EQ(answer.error().text, "this needs a control session: start one first");
  EXPECT_EQ(last_log()["reason"], "no control session");

  sessions->start_planned("test", 10min, false, std::nullopt);
  answer = call(*policy, "screen.capture", "{}");
  EXPECT_EQ(answer.error().text, "screen control is not available on this computer yet");
  answer = call(*policy, "browser", R"({"action":"tabs"})");
  EXPECT_EQ(answer.error().text, "Orvane for Chrome is not available on this computer");
  answer = call(*policy, "browser", R"({"action":"download"})");
  EXPECT_EQ(answer.error().text, R"("download" is not something Orvane can do in the browser)");
}

TEST_F(Gate, ReadsInsideTheAllowedFolders) {
  auto policy = make();
  auto answer = call(*policy, "files.read", R"({"path":"notes.txt"})", 1);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(core::to_wire(*answer), core::to_wire(json{{"path", (core::utf8_path(allowed) / "notes.txt").string()}, {"text", "hello"}}));
  json entry = last_log();
  EXPECT_EQ(entry["action"], "call");
  EXPECT_EQ(entry["tool"], "files.read");
  EXPECT_EQ(entry["path"], "notes.txt");
  EXPECT_FALSE(policy->idle(1h));
  clock.advance(2h);
  EXPECT_TRUE(policy->idle(1h));
}

TEST_F(Gate, ScanWithoutAScannerAnswersWithANote) {
  olink::testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.str());
  auto policy = make();
  auto answer = call(*policy, "files.scan", R"({"path":"notes.txt"})", 1);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(core::to_wire(*answer),
            R"({"path":"notes.txt","scanner":"","threat":false,"note":"no antivirus scanner is installed on this computer"})");
  olink::testing::TempDir outside;
  write_text(outside / "hostname", "elsewhere");
  EXPECT_EQ(call(*policy, "files.scan", args_with_path((outside / "hostname").string()), 1).error().text,
            "outside the allowed folders");
}

TEST_F(Gate, InvalidArgumentsAfterTheWorkStarted) {
  std::vector<std::string> activity;
  int finished = 0;
  auto policy = make([&](Options& o) {
    o.activity = [&](const std::string& tool, const std::string& subject) { activity.push_back(tool + ":" + subject); };
    o.finished = [&] { ++finished; };
  });
  auto answer = call(*policy, "files.read", R"({"path":5})", 1);
  EXPECT_EQ(answer.error().text, "invalid arguments");
  EXPECT_EQ(activity, std::vector<std::string>{"files.read:"});
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(call(*policy, "files.search", R"({"query":"hello"})", 1));
  EXPECT_EQ(activity.back(), "files.search:hello");
  EXPECT_EQ(finished, 2);
}

TEST_F(Gate, PreviewsAreNotWork) {
  pair(3);
  auto sessions = session::Manager::create({});
  sessions->start_planned("", 10min, false, std::nullopt);
  int activity = 0;
  auto policy = make([&](Options& o) {
    o.session = sessions;
    o.activity = [&](const std::string&, const std::string&) { ++activity; };
  });
  (void)call(*policy, "browser", R"({"action":"screenshot","preview":true})");
  EXPECT_EQ(activity, 0);
  (void)call(*policy, "browser", R"({"action":"screenshot"})");
  EXPECT_EQ(activity, 1);
}

TEST_F(Gate, FolderQuestionBelowFullControl) {
  pair(2);
  auto policy = make();
  std::string report = documents + "/report.txt";
  auto answer = call(*policy, "files.read", args_with_path(report), 3);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(asker.questions(), (std::vector<std::pair<std::string, std::string>>{{"folder", documents}}));
  EXPECT_EQ((*config::load())->folders, (std::vector<std::string>{allowed, documents}));
  auto entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["action"], "folders");
  EXPECT_EQ(entries[0]["added"], documents);
  EXPECT_EQ(entries[0]["asked"], true);
}

TEST_F(Gate, FolderRefusedThenTheToolRefusesThePath) {
  pair(2);
  asker.answer = [](const core::Context&, const std::string&) { return false; };
  auto policy = make();
  auto answer = call(*policy, "files.read", args_with_path(documents + "/report.txt"), 3);
  EXPECT_EQ(answer.error().text, "outside the allowed folders");
  EXPECT_EQ(asker.questions().size(), 1u);
}

TEST_F(Gate, NoFolderQuestionForListingOrTheUserFolderItself) {
  pair(2);
  auto policy = make();
  (void)call(*policy, "files.list", args_with_path(documents), 3);
  write_text(home.home() / "top.txt", "x");
  (void)call(*policy, "files.read", args_with_path((home.home() / "top.txt").string()), 3);
  EXPECT_TRUE(asker.questions().empty());
}

TEST_F(Gate, FullControlReach) {
  pair(3);
  fs::create_directories(home.home() / ".config/app");
  write_text(home.home() / ".config/app/token", "secret");
  olink::testing::TempDir elsewhere;
  write_text(elsewhere / "x.txt", "x");
  auto sessions = session::Manager::create({});
  auto policy = make([&](Options& o) { o.session = sessions; });
  const std::string report = documents + "/report.txt";

  EXPECT_EQ(call(*policy, "files.read", args_with_path(report)).error().text,
            "this needs a control session: at Full control a session reaches the files in the rest of the person's "
            "user folder, outside the allowed folders. Start one (the person approves it with their passkey), then do "
            "this again");
  EXPECT_TRUE(asker.questions().empty());

  sessions->start_planned("", 10min, true, std::nullopt);
  auto read = call(*policy, "files.read", args_with_path(report));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ((*read)["text"], "quarterly");

  EXPECT_EQ(call(*policy, "files.read", args_with_path((home.home() / ".config/app/token").string())).error().text,
            "that place is protected: hidden files and folders, where programs keep settings, keys and sign-ins "
            "(AppData, Library, names starting with a dot), are never used. Only the person can allow such a folder, "
            "in Orvane Link's menu on the computer");
  EXPECT_EQ(call(*policy, "files.read", args_with_path((elsewhere / "x.txt").string())).error().text,
            "outside the allowed folders and the person's user folder: Orvane works only there, never in system or "
            "program folders or on other drives");
  // The pass covers the move; reach refuses to move the user folder's own folder.
  auto moved = call(*policy, "files.write",
                    core::to_wire(json{{"action", "move"}, {"path", own_folder()}, {"to", allowed + "/Docs"}}));
  EXPECT_EQ(moved.error().text,
            "Projects is one of the user folder's own folders: it cannot be moved or renamed, only what is in it");
  EXPECT_EQ(last_log()["reason"], moved.error().text);
}

TEST_F(Gate, WorkPassEndedAsksForThePasskeyOutLoud) {
  pair(3);
  auto sessions = session::Manager::create({});
  sessions->start_planned("", 10min, true, std::nullopt);
  sessions->end("esc");
  auto policy = make([&](Options& o) { o.session = sessions; });
  const std::string args = R"({"action":"create","path":"a.txt","content":"x"})";
  const std::string ended =
      "the work pass on this computer ended (Esc, Stop or its time): this step needs the passkey now";
  EXPECT_EQ(call(*policy, "files.write", args).error().text, ended);
  EXPECT_EQ(last_log()["reason"], "work pass ended");
  // A newer session without the pass does not hide that the pass ended.
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_EQ(call(*policy, "files.write", args).error().text, ended);
}

TEST_F(Gate, SessionEndWithoutApproval) {
  pair(3);
  auto sessions = session::Manager::create({});
  auto policy = make([&](Options& o) { o.session = sessions; });
  EXPECT_EQ(core::to_wire(*call(*policy, "session.end", "")), R"({"ended":false})");
  sessions->start_planned("", 10min, false, std::nullopt);
  EXPECT_EQ(core::to_wire(*call(*policy, "session.end", "")), R"({"ended":true})");
  EXPECT_FALSE(sessions->active());
}

}  // namespace
}  // namespace olink::policy
