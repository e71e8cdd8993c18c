#include "relay/call_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/tasks.h"
#include "platform/threads.h"

namespace olink::relay {

namespace {

// How often a queue with calls waiting looks for running calls that wait on something.
// A call counts as waiting on something once it ran through two looks: when it began,
// it was at least this long ago. Calls that keep processors busy are far shorter, and
// a thread the system set aside for a moment rarely waits as long.
constexpr auto kLookEvery = std::chrono::milliseconds(2);

using Call = std::function<void()>;

// One thread's call, as the queue knows it.
struct Turn {
  std::uint64_t since = 0;  // the look it began after
  bool waits = false;       // counted among the calls waiting on something
};

}  // namespace

struct CallQueue::Shared {
  // The calls' threads run as batch work: each call woke one, which used to take the
  // processor from the thread reading the connection at once, at the cost of a switch
  // there and back for every call.
  Shared(std::size_t limit, std::size_t busy) : limit(limit), busy(busy), tasks(platform::run_as_batch_work) {}

  std::mutex mu;
  const std::size_t limit;
  const std::size_t busy;
  std::size_t running = 0;  // calls that have a thread, begun or not
  std::size_t waiting_on_something = 0;
  std::list<Turn> turns;  // of the calls begun
  std::uint64_t looks = 0;
  std::deque<Call> waiting;
  bool closed = false;
  // What the watch does: it sleeps while no call waits, and while the calls running
  // reach the limit, since only a place given up makes room then.
  enum class Watch { kLooking, kNothingWaits, kAtTheLimit } watch = Watch::kLooking;
  std::condition_variable watch_wakes;
  // Here rather than in the queue: the watch hands calls on from its own thread, which
  // may outlive the queue.
  core::Tasks tasks;

  // Under `mu`: how many calls may run now.
  std::size_t room() const { return std::min(limit, busy + waiting_on_something); }

  // Under `mu`: the oldest waiting call, now counted as running, when there is room for it.
  std::optional<Call> take_to_hand() {
    if (closed || waiting.empty() || running >= room()) return std::nullopt;
    ++running;
    return take_oldest();
  }

  // Under `mu`.
  Call take_oldest() {
    auto call = std::move(waiting.front());
    waiting.pop_front();
    return call;
  }

  // Under `mu`: the turn of a thread beginning its first call.
  std::list<Turn>::iterator begin_turn() {
    turns.push_front({.since = looks});
    return turns.begin();
  }

  // The next waiting call for the thread whose call ended; none gives its place up, as
  // does a thread beyond the room left.
  std::optional<Call> next(std::list<Turn>::iterator turn) {
    std::lock_guard<std::mutex> guard(mu);
    if (turn->waits) --waiting_on_something;
    if (closed || waiting.empty() || running > room()) {
      --running;
      turns.erase(turn);
      if (watch == Watch::kAtTheLimit) watch_wakes.notify_all();
      return std::nullopt;
    }
    *turn = {.since = looks};
    return take_oldest();
  }

  // Under `mu`: counts the calls that began two looks ago or before as waiting on
  // something, and takes the calls there is room for now.
  std::vector<Call> look() {
    ++looks;
    for (auto& turn : turns) {
      if (!turn.waits && looks - turn.since >= 2) {
        turn.waits = true;
        ++waiting_on_something;
      }
    }
    std::vector<Call> to_hand;
    while (auto call = take_to_hand()) to_hand.push_back(std::move(*call));
    return to_hand;
  }
};

namespace {

// Runs `call`, then the calls waiting behind for as long as there is room.
void run_in_turn(const std::shared_ptr<CallQueue::Shared>& shared, Call call) {
  std::list<Turn>::iterator turn;
  {
    std::lock_guard<std::mutex> guard(shared->mu);
    turn = shared->begin_turn();
  }
  for (std::optional<Call> next = std::move(call); next; next = shared->next(turn)) (*next)();
}

void hand(const std::shared_ptr<CallQueue::Shared>& shared, Call call) {
  shared->tasks.run([shared, call = std::move(call)]() mutable { run_in_turn(shared, std::move(call)); });
}

// Sleeps, as `why`, until `wake` holds or the queue goes.
template <class Wake>
void sleep(std::unique_lock<std::mutex>& lock, CallQueue::Shared& shared, CallQueue::Shared::Watch why, Wake wake) {
  shared.watch = why;
  shared.watch_wakes.wait(lock, [&] { return shared.closed || wake(); });
  shared.watch = CallQueue::Shared::Watch::kLooking;
}

// While calls wait, looks every kLookEvery for calls that wait on something and gives
// the waiting calls their room, until the queue goes.
void watch(const std::shared_ptr<CallQueue::Shared>& shared) {
  using Watch = CallQueue::Shared::Watch;
  std::unique_lock<std::mutex> lock(shared->mu);
  while (!shared->closed) {
    if (shared->waiting.empty()) {
      sleep(lock, *shared, Watch::kNothingWaits, [&] { return !shared->waiting.empty(); });
      continue;
    }
    if (shared->running >= shared->limit) {
      sleep(lock, *shared, Watch::kAtTheLimit, [&] { return shared->running < shared->limit; });
      continue;
    }
    shared->watch_wakes.wait_for(lock, kLookEvery, [&] { return shared->closed; });
    std::vector<Call> to_hand = shared->look();
    lock.unlock();
    for (auto& call : to_hand) hand(shared, std::move(call));
    lock.lock();
  }
}

}  // namespace

CallQueue::CallQueue(std::size_t limit, std::size_t busy)
    : shared_(std::make_shared<Shared>(limit, busy > 0 ? busy : platform::processors_to_run_on())) {
  std::thread(watch, shared_).detach();
}

CallQueue::~CallQueue() {
  std::lock_guard<std::mutex> guard(shared_->mu);
  shared_->closed = true;
  shared_->waiting.clear();
  shared_->watch_wakes.notify_all();
}

void CallQueue::run(Call call) {
  std::optional<Call> to_hand;
  bool wake_watch = false;
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    shared_->waiting.push_back(std::move(call));
    to_hand = shared_->take_to_hand();
    wake_watch = !to_hand && shared_->watch == Shared::Watch::kNothingWaits;
  }
  if (to_hand) hand(shared_, std::move(*to_hand));
  if (wake_watch) shared_->watch_wakes.notify_all();
}

}  // namespace olink::relay
