// The early level question, started by an approval notice before the call arrives.
#include <thread>

#include "policy/test_fixture.h"

namespace olink::policy {
namespace {

constexpr char kRunArgs[] = R"({"command":"dir"})";
constexpr char kApprovalNotice[] = R"({"kind":"approval","tool":"run","line":"Approve in the chat"})";
const std::string kLocalLevelRefusal =
    "this needs level 3, and this computer allows level 1; only the person at the computer can allow it (Orvane Link "
    "asked, or it is in its menu)";

class EarlyQuestion : public Gate {
 protected:
  std::shared_ptr<Policy> make_with_notify(std::chrono::milliseconds life = 5s, std::chrono::milliseconds grace = 5s) {
    return make([&](Options& o) {
      o.notify = [](const std::string&, const std::string&, const std::string&) {};
      o.timings.early_life = life;
      o.timings.early_grace = grace;
    });
  }

  // The person answers only when told to, or says no when the question is withdrawn.
  void answer_later() {
    asker.answer = [this](const core::Context& ctx, const std::string&) {
      release.wait(ctx);
      return release.fired() && !ctx.done() && allow;
    };
  }

  void wait_for_questions(std::size_t n) {
    for (int i = 0; i < 500 && asker.questions().size() < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(asker.questions().size(), n);
  }

  core::Event release;
  std::atomic<bool> allow = true;
};

TEST_F(EarlyQuestion, AnsweredBeforeTheCall) {
  auto policy = make_with_notify();
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  EXPECT_EQ(asker.questions()[0].first, "level3");
  for (int i = 0; i < 500 && stored_level() != 3; ++i) std::this_thread::sleep_for(5ms);
  clock.advance(30s);
  EXPECT_EQ(call(*policy, "run", kRunArgs).error().text, "approval rejected: missing");
  EXPECT_EQ(asker.questions().size(), 1u);
}

TEST_F(EarlyQuestion, JoinedByTheCall) {
  answer_later();
  auto policy = make_with_notify();
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  std::string outcome;
  std::thread caller([&] { outcome = call(*policy, "run", kRunArgs).error().text; });
  std::this_thread::sleep_for(50ms);
  release.fire();
  caller.join();
  EXPECT_EQ(outcome, "approval rejected: missing");
  EXPECT_EQ(asker.questions().size(), 1u);
  EXPECT_EQ(stored_level(), 3);
}

TEST_F(EarlyQuestion, MissedQuestionIsAskedAgain) {
  answer_later();
  auto policy = make_with_notify(50ms);
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  std::this_thread::sleep_for(200ms);  // the question's life ran out unanswered
  release.fire();
  allow = false;
  EXPECT_EQ(call(*policy, "run", kRunArgs).error().text, kLocalLevelRefusal);
  EXPECT_EQ(asker.questions().size(), 2u);
}

TEST_F(EarlyQuestion, NoIsKeptButNotForever) {
  asker.answer = [](const core::Context&, const std::string&) { return false; };
  auto policy = make_with_notify();
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(call(*policy, "run", kRunArgs).error().text, kLocalLevelRefusal);
  EXPECT_EQ(asker.questions().size(), 1u);  // the early no decided it

  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(2);
  std::this_thread::sleep_for(50ms);
  clock.advance(121s);
  EXPECT_EQ(call(*policy, "run", kRunArgs).error().text, kLocalLevelRefusal);
  EXPECT_EQ(asker.questions().size(), 3u);  // too old: asked anew
}

TEST_F(EarlyQuestion, ClearWithdrawsItAfterTheGrace) {
  answer_later();
  auto policy = make_with_notify(5s, 50ms);
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  ASSERT_TRUE(call(*policy, "notify", R"({"kind":"clear"})"));
  std::this_thread::sleep_for(300ms);
  release.fire();
  allow = false;
  // Withdrawn, so missed: the call asks again.
  EXPECT_EQ(call(*policy, "run", kRunArgs).error().text, kLocalLevelRefusal);
  EXPECT_EQ(asker.questions().size(), 2u);
}

TEST_F(EarlyQuestion, ClearDoesNotWithdrawAJoinedQuestion) {
  answer_later();
  auto policy = make_with_notify(5s, 50ms);
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  std::string outcome;
  std::thread caller([&] { outcome = call(*policy, "run", kRunArgs).error().text; });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(call(*policy, "notify", R"({"kind":"clear"})"));
  std::this_thread::sleep_for(200ms);
  release.fire();
  caller.join();
  EXPECT_EQ(outcome, "approval rejected: missing");
  EXPECT_EQ(asker.questions().size(), 1u);
}

TEST_F(EarlyQuestion, DestroyingThePolicyWithdrawsItsQuestion) {
  std::atomic<bool> withdrawn = false, returned = false;
  asker.answer = [&](const core::Context& ctx, const std::string&) {
    withdrawn = !ctx.sleep_for(1h);
    returned = true;
    return false;
  };
  auto policy = make_with_notify(1h);
  ASSERT_TRUE(call(*policy, "notify", kApprovalNotice));
  wait_for_questions(1);
  policy.reset();
  // Gone with the policy: nothing still asks on its behalf.
  EXPECT_TRUE(returned);
  EXPECT_TRUE(withdrawn);
}

// Notices, withdrawals and calls from many threads at once, then the policy goes while
// a question may be open: every question put to the person has returned by then.
TEST_F(EarlyQuestion, ManyThreadsThenThePolicyGoes) {
  std::atomic<int> asking = 0;
  asker.answer = [&](const core::Context& ctx, const std::string&) {
    ++asking;
    ctx.sleep_for(2ms);
    --asking;
    return false;
  };
  for (int round = 0; round < 10; ++round) {
    auto policy = make_with_notify(1h, 1ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          if (t % 3 == 0) {
            (void)call(*policy, "notify", kApprovalNotice);
          } else if (t % 3 == 1) {
            (void)call(*policy, "notify", R"({"kind":"clear"})");
          } else {
            EXPECT_FALSE(call(*policy, "run", kRunArgs));
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    (void)call(*policy, "notify", kApprovalNotice);
    policy.reset();
    EXPECT_EQ(asking, 0) << "round " << round;
  }
}

TEST_F(EarlyQuestion, NotifyChecksItsArguments) {
  auto policy = make_with_notify();
  EXPECT_EQ(call(*policy, "notify", R"({"kind":"shout"})").error().text, "kind must be approval, turn, reply or clear");
  EXPECT_EQ(call(*policy, "notify", R"({"kind":1})").error().text, "invalid arguments");
  EXPECT_EQ(call(*policy, "notify", "").error().text, "invalid arguments");
}

TEST_F(EarlyQuestion, NotifyShowsTheCleanLineAndCheckedAddress) {
  std::vector<std::string> shown;
  auto policy = make([&](Options& o) {
    o.notify = [&](const std::string& kind, const std::string& line, const std::string& url) {
      shown = {kind, line, url};
    };
  });
  auto answer = call(*policy, "notify",
                     R"({"kind":"turn","line":"  your\tturn ","url":"https://chat.orvane.test/c/9"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(core::to_wire(*answer), R"({"shown":true})");
  EXPECT_EQ(shown, (std::vector<std::string>{"turn", "your turn", "https://chat.orvane.test/c/9"}));
  EXPECT_EQ(last_log()["action"], "notify");
  EXPECT_EQ(last_log()["kind"], "turn");
  EXPECT_TRUE(policy->idle(1ns));  // notify is not a call
}

}  // namespace
}  // namespace olink::policy
