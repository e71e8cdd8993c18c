#include "faults.h"

#include <unistd.h>

#include "core/wire.h"

namespace olink::devservice {

using nlohmann::json;

namespace {

constexpr std::size_t kComputerReadLimit = 8 * 1024 * 1024;

std::string nested(std::size_t depth, bool closed) {
  return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

template <std::size_t N>
std::string fixed(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// The table of malformed frames. Untracked ones the computer drops unanswered: they are
// no JSON object, or a member it reads has the wrong type, or they nest too deep.
constexpr Malformed kMalformed[] = {
    {"badJson", false, [](const std::string&, Faults&) { return fixed(R"({"type":"call","id":)"); }},
    {"badJson", false, [](const std::string&, Faults&) { return fixed("not json at all"); }},
    {"badJson", false, [](const std::string&, Faults&) { return fixed(R"({"type":"ready")"); }},
    {"badJson", false, [](const std::string&, Faults&) { return fixed("{\"type\":\"call\"\x01}"); }},
    {"notObject", false, [](const std::string&, Faults&) { return fixed("42"); }},
    {"notObject", false, [](const std::string&, Faults&) { return fixed(R"(["call"])"); }},
    {"notObject", false, [](const std::string&, Faults&) { return fixed("null"); }},
    {"unknownType", false, [](const std::string&, Faults&) { return fixed(R"({"type":"shutdown","id":"x"})"); }},
    {"unknownType", false, [](const std::string&, Faults&) { return fixed(R"({"type":""})"); }},
    {"unknownType", false, [](const std::string&, Faults&) { return fixed(R"({"nothing":true})"); }},
    {"wrongType", false, [](const std::string&, Faults&) { return fixed(R"({"type":7})"); }},
    {"wrongType", false, [](const std::string&, Faults&) { return fixed(R"({"type":["ready"]})"); }},
    {"wrongType", false,
     [](const std::string&, Faults&) { return fixed(R"({"type":"call","id":5,"payload":{"params":{"name":"files.read"}}})"); }},
    {"wrongType", false, [](const std::string&, Faults&) { return fixed(R"({"type":"watch","on":"yes"})"); }},
    {"wrongType", false, [](const std::string&, Faults&) { return fixed(R"({"type":"challenge","nonce":12})"); }},
    {"deepUnclosed", false, [](const std::string&, Faults& f) { return nested(1000 + f.below(200000), false); }},
    {"deepTooDeep", false,
     [](const std::string& id, Faults&) { return call_frame(id, R"({"params":{"name":"files.read","arguments":)" +
                                                                   nested(20000, true) + "}}"); }},
    // Calls the computer reads and must answer, mostly with "invalid call".
    {"badCall", true, [](const std::string& id, Faults&) { return R"({"type":"call","id":)" + core::to_wire(json(id)) + "}"; }},
    {"badCall", true, [](const std::string& id, Faults&) { return call_frame(id, R"("files.read")"); }},
    {"badCall", true, [](const std::string& id, Faults&) { return call_frame(id, "null"); }},
    {"badCall", true, [](const std::string& id, Faults&) { return call_frame(id, R"({"params":["files.read"]})"); }},
    {"badCall", true, [](const std::string& id, Faults&) { return call_frame(id, R"({"params":{"name":12}})"); }},
    {"badCall", true, [](const std::string& id, Faults&) { return call_frame(id, R"({"params":{"name":""}})"); }},
    {"badCall", true,
     [](const std::string& id, Faults&) { return call_frame(id, R"({"params":{"name":"files.read"},"level":"1"})"); }},
    {"badCall", true,
     [](const std::string& id, Faults&) { return call_frame(id, R"({"params":{"name":"no.such.tool","arguments":{}}})"); }},
    {"badCall", true,
     [](const std::string& id, Faults&) {
       return call_frame(id, R"({"params":{"name":"files.read","arguments":{"path":5}},"level":1})");
     }},
    {"badCall", true,
     [](const std::string& id, Faults&) {
       return call_frame(id, R"({"params":{"name":"files.write","arguments":{"action":"create","path":"x"}},"level":3,"approval":"nope"})");
     }},
    {"deepCall", true,
     [](const std::string& id, Faults&) {
       return call_frame(id, R"({"params":{"name":"files.read","arguments":)" + nested(9990, true) + R"(},"level":1})");
     }},
};

}  // namespace

std::string call_frame(const std::string& id, std::string_view payload) {
  return R"({"type":"call","id":)" + core::to_wire(json(id)) + R"(,"payload":)" + std::string(payload) + "}";
}

std::span<const Malformed> malformed_frames() { return kMalformed; }

std::string oversize_frame(Faults& faults) {
  const std::size_t pad = kComputerReadLimit + 1 + faults.below(64 * 1024);
  return R"({"type":"call","id":"oversize","pad":")" + std::string(pad, 'x') + R"("})";
}

std::string Ledger::open() {
  if (prefix_.empty()) prefix_ = "soak-" + std::to_string(::getpid()) + "-";
  std::string id = prefix_ + std::to_string(next_++);
  calls_.emplace(id, State::kOpen);
  ++counts_["sent"];
  return id;
}

void Ledger::answered(const std::string& id) {
  auto it = calls_.find(id);
  if (it == calls_.end()) {
    ++counts_["unknown"];
  } else if (it->second == State::kAnswered) {
    ++counts_["twice"];
  } else if (it->second != State::kOpen) {
    ++counts_["late"];
  } else {
    it->second = State::kAnswered;
    ++counts_["answered"];
  }
}

void Ledger::settle(const std::string& id, State state) {
  auto it = calls_.find(id);
  if (it == calls_.end() || it->second != State::kOpen) return;
  it->second = state;
  ++counts_[state == State::kLost ? "lost" : "timedOut"];
}

void Ledger::lost(const std::string& id) { settle(id, State::kLost); }

void Ledger::timed_out(const std::string& id) { settle(id, State::kTimedOut); }

json Ledger::figures() const {
  json out = json::object();
  for (const char* key : {"sent", "answered", "lost", "timedOut", "twice", "late", "unknown"}) {
    auto it = counts_.find(key);
    out[key] = it == counts_.end() ? 0 : it->second;
  }
  std::int64_t open = 0;
  for (const auto& [id, state] : calls_) open += state == State::kOpen;
  out["open"] = open;
  return out;
}

Faults::Faults(std::uint64_t seed) : seed_(seed), random_(seed) {}

std::size_t Faults::below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

HelloCut Faults::hello_cut() {
  // One connection in five is cut while it says hello; each cut doubles the computer's
  // reconnect delay until a connection gets through, so they stay the minority.
  if (below(5) != 0) return HelloCut::kNone;
  constexpr HelloCut kCuts[] = {HelloCut::kAtOnce, HelloCut::kHalfChallenge, HelloCut::kAfterChallenge,
                                HelloCut::kAfterAuth, HelloCut::kAfterReady};
  return kCuts[below(std::size(kCuts))];
}

Fault Faults::next_fault() {
  // Weighted: the cuts around calls and the malformed frames are the interesting ones.
  constexpr Fault kWeighted[] = {Fault::kHalfFrame, Fault::kHalfFrame, Fault::kAfterCall, Fault::kAfterCall,
                                 Fault::kAfterCall, Fault::kStall,     Fault::kOversize,  Fault::kMalformed,
                                 Fault::kMalformed, Fault::kMalformed, Fault::kDrop,      Fault::kClose};
  return kWeighted[below(std::size(kWeighted))];
}

std::chrono::milliseconds Faults::gap() { return std::chrono::milliseconds(1500 + below(6000)); }

std::chrono::milliseconds Faults::stall() { return std::chrono::milliseconds(22'000 + below(8000)); }

json Faults::figures() const {
  return json{{"seed", seed_}, {"active", active_}, {"injected", injected_}, {"calls", ledger_.figures()}};
}

}  // namespace olink::devservice
