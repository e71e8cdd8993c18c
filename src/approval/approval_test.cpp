#include "approval/approval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "approval/testing/passkey.h"
#include "core/base64.h"
#include "testing/testing.h"

namespace olink::approval {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::Algorithm;
using testing::Call;
using testing::Ceremony;
using testing::Passkey;

constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr char kAccepted[] = "accepted";

std::string refused(std::string_view reason) { return "approval rejected: " + std::string(reason); }

// kAccepted, or the text of the refusal, which must carry the rejected code.
std::string outcome(const core::Status& status) {
  if (status) return kAccepted;
  EXPECT_EQ(status.error().code, core::ErrorCode::kRejected) << status.error().text;
  return status.error().text;
}

// The same bytes in base64url with the padding a strict decoder refuses.
std::string padded(std::string text) {
  EXPECT_NE(text.size() % 4, 0u) << "these bytes need no padding";
  return text + std::string((4 - text.size() % 4) % 4, '=');
}

// The decoded field changed by `change`, encoded again.
std::string rewritten(const std::string& field, const std::function<void(std::string&)>& change) {
  std::string bytes = core::base64url_decode(field).value();
  change(bytes);
  return core::base64url_encode(bytes);
}

class ApprovalCheck : public ::testing::Test {
 protected:
  Verifier verifier(fs::path state) const {
    return {.device_id = "dev-1", .approvers = approvers, .state = std::move(state), .now = [this] { return now; }};
  }
  fs::path store() const { return dir / "approvals.json"; }

  // An approval of `run {"command":"dir"}` expiring now.
  static Call call(std::string nonce = "nonce-1") { return {.nonce = std::move(nonce), .exp = kNowMs}; }

  std::string check(const Approval& approval, const Call& c) const {
    return outcome(verifier(store()).check(c.tool, c.arguments, approval));
  }

  core::Time now{milliseconds(kNowMs)};
  olink::testing::TempDir dir;
  Passkey primary{Algorithm::kEs256, "cred-primary"};
  std::vector<config::Approver> approvers{primary.approver()};
};

TEST_F(ApprovalCheck, AcceptsEveryKeyTypeAndRecordsTheNonce) {
  for (Algorithm algorithm : {Algorithm::kEs256, Algorithm::kEdDsa, Algorithm::kRs256}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const Passkey passkey(algorithm, "cred-" + std::to_string(static_cast<int>(algorithm)));
    approvers = {primary.approver(), passkey.approver()};
    const fs::path state = dir / ("state-" + std::to_string(static_cast<int>(algorithm)) + ".json");
    Approval approval = passkey.approve(call());
    EXPECT_EQ(outcome(verifier(state).check("run", R"({"command":"dir"})", approval)), kAccepted);
    EXPECT_EQ(olink::testing::read_text(state), R"({"nonces":{"nonce-1":1700000000000},"counter":0})");
    approval.signature = core::base64url_encode(passkey.sign("something else"));
    EXPECT_EQ(outcome(verifier(dir / "other.json").check("run", R"({"command":"dir"})", approval)),
              refused("signature does not match the passkey"));
  }
}

// One attempt at a call: what the passkey signs, what reaches the check.
struct Attempt {
  Call call = {.nonce = "nonce-1", .exp = kNowMs};
  Ceremony ceremony;
  std::optional<std::string> tool;       // checked instead of the signed one
  std::optional<std::string> arguments;  // checked instead of the signed ones
  std::function<void(Approval&)> edit;   // after signing
  bool absent = false;
};

TEST_F(ApprovalCheck, EachFaultGivesItsReason) {
  const Passkey stranger(Algorithm::kEs256, "cred-primary");
  const auto client_data = [](std::string json) {
    return [json](Approval& a) { a.client_data_json = core::base64url_encode(json); };
  };
  struct Case {
    std::string expect;
    std::function<void(Attempt&)> prepare;
  };
  const Case cases[] = {
      {kAccepted, [](Attempt&) {}},
      {kAccepted, [](Attempt& a) { a.arguments = " {\n \"command\" : \"dir\" } "; }},
      {kAccepted, [](Attempt& a) { a.ceremony.extra = {{"topOrigin", "https://x.test"}}; }},
      {kAccepted, [](Attempt& a) { a.ceremony.flags = 0x1D; }},
      {refused("missing"), [](Attempt& a) { a.absent = true; }},
      {refused("expired"), [](Attempt& a) { a.call.exp = kNowMs - 61'000; }},
      {refused("expiry too far ahead"), [](Attempt& a) { a.call.exp = kNowMs + 301'000; }},
      {refused("not a passkey this computer trusts"),
       [](Attempt& a) { a.edit = [](Approval& p) { p.credential_id = "cred-Primary"; }; }},
      {refused("arguments are not valid JSON"), [](Attempt& a) { a.arguments = R"({"command":"dir")"; }},
      {refused("arguments are not valid JSON"), [](Attempt& a) { a.arguments = R"({"command":"dir"} 1)"; }},
      {refused("bad client data"), [](Attempt& a) { a.ceremony.type = "webauthn.create"; }},
      {refused("bad client data"), [](Attempt& a) { a.ceremony.type = "webauthn.get "; }},
      {refused("bad client data"),
       [](Attempt& a) {
         a.ceremony.extra = {{"x", "y"}};
         a.edit = [](Approval& p) { p.client_data_json = padded(p.client_data_json); };
       }},
      {refused("bad client data"), [](Attempt& a) { a.edit = [](Approval& p) { p.client_data_json = "e30+"; }; }},
      {refused("bad client data"), [&](Attempt& a) { a.edit = client_data(R"({"type":"webauthn.get")"); }},
      {refused("bad client data"), [&](Attempt& a) { a.edit = client_data(R"(["webauthn.get"])"); }},
      {refused("bad client data"), [&](Attempt& a) { a.edit = client_data(R"({"type":"webauthn.get","origin":7})"); }},
      {refused("signed for a different action"), [](Attempt& a) { a.arguments = R"({"command":"dir "})"; }},
      {refused("signed for a different action"), [](Attempt& a) { a.tool = "open"; }},
      {refused("signed for a different action"), [](Attempt& a) { a.call.device_id = "dev-2"; }},
      {refused("signed for a different action"), [](Attempt& a) { a.edit = [](Approval& p) { p.nonce = "nonce-2"; }; }},
      {refused("signed for a different action"), [](Attempt& a) { a.edit = [](Approval& p) { p.exp -= 1; }; }},
      {refused("signed for a different action"), [](Attempt& a) { a.ceremony.challenge = ""; }},
      {refused("signed on a different site"), [](Attempt& a) { a.ceremony.origin = "https://orvane.test.evil"; }},
      {refused("signed on a different site"), [](Attempt& a) { a.ceremony.cross_origin = true; }},
      {refused("bad authenticator data"),
       [](Attempt& a) { a.edit = [](Approval& p) { p.authenticator_data += "="; }; }},
      {refused("bad authenticator data"),
       [](Attempt& a) {
         a.edit = [](Approval& p) {
           p.authenticator_data = rewritten(p.authenticator_data, [](std::string& b) { b.pop_back(); });
         };
       }},
      {refused("signed for a different site"), [](Attempt& a) { a.ceremony.rp_id = "evil.test"; }},
      {refused("the person was not verified"), [](Attempt& a) { a.ceremony.flags = 0x01; }},
      {refused("the person was not verified"), [](Attempt& a) { a.ceremony.flags = 0x04; }},
      {refused("bad signature"), [](Attempt& a) { a.edit = [](Approval& p) { p.signature += "*"; }; }},
      {refused("signature does not match the passkey"),
       [&](Attempt& a) { a.edit = [&](Approval& p) { p.signature = stranger.approve(a.call).signature; }; }},
      {refused("signature does not match the passkey"),
       [](Attempt& a) {
         a.edit = [](Approval& p) {
           p.authenticator_data = rewritten(p.authenticator_data, [](std::string& b) { b.back() ^= 1; });
         };
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Attempt attempt;
    cases[i].prepare(attempt);
    std::optional<Approval> approval = primary.approve(attempt.call, attempt.ceremony);
    if (attempt.edit) attempt.edit(*approval);
    if (attempt.absent) approval.reset();
    const fs::path state = dir / ("state-" + std::to_string(i) + ".json");
    const core::Status status = verifier(state).check(attempt.tool.value_or(attempt.call.tool),
                                                      attempt.arguments.value_or(attempt.call.arguments), approval);
    EXPECT_EQ(outcome(status), cases[i].expect);
    // A refusal stores nothing.
    EXPECT_EQ(fs::exists(state), cases[i].expect == kAccepted);
  }
}

TEST_F(ApprovalCheck, AllowsAMinuteOfClockDifferenceAndFiveMinutesAhead) {
  struct Case {
    std::int64_t exp_from_now_ms;
    std::chrono::nanoseconds now_later;
    std::string expect;
  };
  const Case cases[] = {
      {-61'000, {}, refused("expired")},
      {-60'000, std::chrono::nanoseconds(1), refused("expired")},
      {-60'000, {}, kAccepted},
      {-59'000, {}, kAccepted},
      {300'000, {}, kAccepted},
      {301'000, {}, refused("expiry too far ahead")},
      {300'001, std::chrono::nanoseconds(999'999), refused("expiry too far ahead")},
      {300'001, std::chrono::milliseconds(1), kAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp_from_now_ms);
    now = core::Time(milliseconds(kNowMs)) + std::chrono::duration_cast<core::Clock::duration>(c.now_later);
    Call signed_call = call("nonce" + std::to_string(c.exp_from_now_ms) + "-" + std::to_string(c.now_later.count()));
    signed_call.exp = kNowMs + c.exp_from_now_ms;
    EXPECT_EQ(check(primary.approve(signed_call), signed_call), c.expect);
  }
}

TEST_F(ApprovalCheck, VerifyAloneGivesTheCounterAndStoresNothing) {
  const Approval approval = primary.approve(call(), {.counter = 0x01020304});
  auto counter = verifier(store()).verify("run", R"({"command":"dir"})", approval);
  ASSERT_TRUE(counter) << counter.error().text;
  EXPECT_EQ(*counter, 0x01020304u);
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(verifier(store()).verify("run", R"({"command":"dir "})", approval).error().text,
            refused("signed for a different action"));
}

TEST_F(ApprovalCheck, ANonceIsUsedOnce) {
  const Approval approval = primary.approve(call());
  EXPECT_EQ(check(approval, call()), kAccepted);
  EXPECT_EQ(check(approval, call()), refused("already used"));
  EXPECT_EQ(check(primary.approve(call("nonce-2")), call("nonce-2")), kAccepted);
  EXPECT_EQ(olink::testing::read_text(store()),
            R"({"nonces":{"nonce-1":1700000000000,"nonce-2":1700000000000},"counter":0})");
}

TEST_F(ApprovalCheck, CountersMustGrowUnlessAlwaysZero) {
  const Passkey second(Algorithm::kEdDsa, "cred-second");
  approvers.push_back(second.approver());
  // The store's single counter belongs to the primary passkey only.
  olink::testing::write_text(store(), R"({"nonces":{},"counter":7})");
  struct Step {
    const Passkey& passkey;
    std::uint32_t counter;
    std::string expect;
  };
  const Step steps[] = {
      {second, 0, kAccepted},
      {second, 0, kAccepted},
      {primary, 7, refused("passkey counter went backwards")},
      {primary, 8, kAccepted},
      {primary, 8, refused("passkey counter went backwards")},
      {primary, 0, refused("passkey counter went backwards")},
      {second, 5, kAccepted},
      {second, 5, refused("passkey counter went backwards")},
      {second, 4, refused("passkey counter went backwards")},
      {second, 0xFFFFFFFF, kAccepted},
      {primary, 9, kAccepted},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Call c = call("nonce-" + std::to_string(i));
    EXPECT_EQ(check(steps[i].passkey.approve(c, {.counter = steps[i].counter}), c), steps[i].expect);
  }
  const auto stored = nlohmann::json::parse(olink::testing::read_text(store()));
  EXPECT_EQ(stored.at("counter"), 7);
  EXPECT_EQ(stored.at("counters"), nlohmann::json::parse(R"({"cred-primary":9,"cred-second":4294967295})"));
}

TEST_F(ApprovalCheck, ZeroCountersLeaveNoCounters) {
  for (const std::string nonce : {"a", "b"}) EXPECT_EQ(check(primary.approve(call(nonce)), call(nonce)), kAccepted);
  EXPECT_FALSE(nlohmann::json::parse(olink::testing::read_text(store())).contains("counters"));
}

TEST_F(ApprovalCheck, DropsNoncesAMinuteAfterExpiryOnlyWithASuccess) {
  const std::string before = R"({"nonces":{"fresh":1699999941000,"old":1699999939000},"counter":0})";
  olink::testing::write_text(store(), before);
  Call fresh = call("fresh");
  fresh.exp = kNowMs - 59'000;
  EXPECT_EQ(check(primary.approve(fresh), fresh), refused("already used"));
  Approval unsigned_approval = primary.approve(call());
  unsigned_approval.signature = core::base64url_encode("x");
  EXPECT_EQ(check(unsigned_approval, call()), refused("signature does not match the passkey"));
  EXPECT_EQ(olink::testing::read_text(store()), before);

  EXPECT_EQ(check(primary.approve(call()), call()), kAccepted);
  EXPECT_EQ(olink::testing::read_text(store()),
            R"({"nonces":{"fresh":1699999941000,"nonce-1":1700000000000},"counter":0})");
}

TEST_F(ApprovalCheck, AStoreThatDoesNotDecodeCountsAsEmpty) {
  // Each holds nonce-1 as used, next to something that spoils the whole file.
  const std::string stores[] = {
      R"({"nonces":{"nonce-1":1700000000000},"counter":"7"})",
      R"({"nonces":{"nonce-1":1700000000000},"counter":-1})",
      R"({"nonces":{"nonce-1":1700000000000},"counter":4294967296})",
      R"({"nonces":{"nonce-1":1700000000000,"b":"x"},"counter":0})",
      R"({"nonces":{"nonce-1":1700000000000},"counters":{"cred-primary":1.5}})",
      R"({"nonces":{"nonce-1":1700000000000},"counters":[]})",
      R"({"nonces":{"nonce-1":1700000000000}} x)",
  };
  for (const auto& text : stores) {
    SCOPED_TRACE(text);
    olink::testing::write_text(store(), text);
    EXPECT_EQ(check(primary.approve(call()), call()), kAccepted);
    EXPECT_EQ(olink::testing::read_text(store()), R"({"nonces":{"nonce-1":1700000000000},"counter":0})");
  }
}

TEST_F(ApprovalCheck, WritesTheStoreOwnerOnly) {
  const fs::path state = dir / "config/orvane-link/approvals.json";
  EXPECT_EQ(outcome(verifier(state).check("run", R"({"command":"dir"})", primary.approve(call()))), kAccepted);
  EXPECT_EQ(olink::testing::open_to_others(state), "");
  EXPECT_EQ(olink::testing::open_to_others(state.parent_path()), "");
}

TEST_F(ApprovalCheck, RefusesWhenTheStoreCannotBeWritten) {
  olink::testing::write_text(dir / "file", "");
  const fs::path state = dir / "file/approvals.json";
  EXPECT_EQ(outcome(verifier(state).check("run", R"({"command":"dir"})", primary.approve(call()))),
            refused("could not record the approval"));
}

TEST_F(ApprovalCheck, UsesTheFirstApproverWithTheCredentialId) {
  const Passkey twin(Algorithm::kEs256, "cred-primary");
  const Passkey second(Algorithm::kRs256, "cred-second");
  approvers = {primary.approver(), twin.approver(), second.approver()};
  EXPECT_EQ(check(twin.approve(call()), call()), refused("signature does not match the passkey"));
  EXPECT_EQ(check(second.approve(call()), call()), kAccepted);
}

TEST_F(ApprovalCheck, ConcurrentChecksOfOneNonceLetExactlyOneThrough) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 10; ++round) {
    const Call c = call("nonce-" + std::to_string(round));
    const Approval approval = primary.approve(c);
    std::vector<std::string> outcomes(kThreads);
    olink::testing::Latch start(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          outcomes[t] = check(approval, c);
        });
      }
    }
    std::ranges::sort(outcomes);
    std::vector<std::string> expected(kThreads - 1, refused("already used"));
    expected.insert(expected.begin(), kAccepted);
    EXPECT_EQ(outcomes, expected) << "round " << round;
  }
}

TEST(ApprovalState, LivesInTheConfigurationFolder) {
  olink::testing::FakeHome home;
  EXPECT_EQ(state_path(), home.config_dir() / "approvals.json");
}

}  // namespace
}  // namespace olink::approval
