// ES256 approval checks per second: the checks alone, then with the replay store
// written as every real approval does.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "approval/approval.h"
#include "approval/testing/passkey.h"
#include "testing/testing.h"

namespace {

using namespace olink;
using approval::testing::Algorithm;
using approval::testing::Call;
using approval::testing::Passkey;
using std::chrono::milliseconds;

constexpr std::int64_t kStartMs = 1'700'000'000'000;
// Each approval comes just over a minute after the one before, so the store holds
// the few nonces it would in real use instead of growing with the run.
constexpr std::int64_t kStepMs = 61'000;
constexpr int kStoredChecks = 2000;

approval::Verifier verifier_of(const Passkey& passkey, std::filesystem::path state, const core::Time& now) {
  return {.device_id = "dev-1",
          .approvers = {passkey.approver()},
          .state = std::move(state),
          .now = [&now] { return now; },
          .keys = std::make_shared<approval::KeyCache>()};
}

void CheckWithoutStore(benchmark::State& state) {
  const Passkey passkey(Algorithm::kEs256, "cred-bench");
  const Call call{.exp = kStartMs};
  const approval::Approval signed_approval = passkey.approve(call);
  const std::optional<approval::Approval> approval = signed_approval;
  const core::Time now{milliseconds(kStartMs)};
  const approval::Verifier verifier = verifier_of(passkey, "/nonexistent/approvals.json", now);
  for (auto _ : state) {
    auto counter = verifier.verify(call.tool, call.arguments, approval);
    if (!counter) {
      state.SkipWithError(counter.error().text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void CheckWithStore(benchmark::State& state) {
  olink::testing::TempDir dir;
  const Passkey passkey(Algorithm::kEs256, "cred-bench");
  // Signed beforehand: signing is the page's work, not the computer's.
  std::vector<Call> calls;
  std::vector<std::optional<approval::Approval>> approvals;
  for (int i = 0; i < kStoredChecks; ++i) {
    calls.push_back({.nonce = "nonce-" + std::to_string(i), .exp = kStartMs + i * kStepMs});
    approvals.push_back(passkey.approve(calls.back(), {.counter = static_cast<std::uint32_t>(i + 1)}));
  }
  core::Time now;
  const approval::Verifier verifier = verifier_of(passkey, dir / "approvals.json", now);
  std::size_t i = 0;
  for (auto _ : state) {
    now = core::Time(milliseconds(calls[i].exp));
    auto checked = verifier.check(calls[i].tool, calls[i].arguments, approvals[i]);
    if (!checked) {
      state.SkipWithError(checked.error().text.c_str());
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CheckWithoutStore)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckWithStore)->Iterations(kStoredChecks)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
