#include "relay/call_queue.h"

#include <deque>
#include <mutex>
#include <optional>

#include "core/tasks.h"
#include "platform/threads.h"

namespace olink::relay {

namespace {

// At most this many calls are handed to threads that have not begun them yet; the
// others wait in order. A thread whose call ended then mostly finds the next one
// waiting and runs it at once, where waking a thread for every call cost a switch to
// it, and the threads the system ran in an order of its own came to the calls out of
// order. Each thread that begins its call hands the next waiting one on, so calls that
// wait for a long time (a question to the person) still each get a thread at once.
constexpr std::size_t kHandedNotBegun = 4;

}  // namespace

struct CallQueue::Shared {
  // The calls' threads run as batch work: each call woke one, which used to take the
  // processor from the thread reading the connection at once, at the cost of a switch
  // there and back for every call.
  explicit Shared(std::size_t limit) : limit(limit), tasks(platform::run_as_batch_work) {}

  std::mutex mu;
  const std::size_t limit;
  std::size_t running = 0;  // calls that have a thread, begun or not
  std::size_t handed = 0;   // of those, the ones not begun yet
  std::deque<std::function<void()>> waiting;
  bool closed = false;
  // Here rather than in the queue: a thread beginning its call may hand the next one on
  // after the queue went.
  core::Tasks tasks;

  // Under `mu`: the oldest waiting call, now counted as running, when it may have a
  // thread of its own now.
  std::optional<std::function<void()>> take_to_hand() {
    if (closed || waiting.empty() || running >= limit || handed >= kHandedNotBegun) return std::nullopt;
    ++running;
    ++handed;
    return take_oldest();
  }

  // Under `mu`.
  std::function<void()> take_oldest() {
    auto call = std::move(waiting.front());
    waiting.pop_front();
    return call;
  }

  // The next waiting call for a thread whose call ended; none gives its place up.
  std::optional<std::function<void()>> next() {
    std::lock_guard<std::mutex> guard(mu);
    if (closed || waiting.empty()) {
      --running;
      return std::nullopt;
    }
    return take_oldest();
  }
};

namespace {

void hand(const std::shared_ptr<CallQueue::Shared>& shared, std::function<void()> call);

// Hands the next waiting call on as this thread begins its own, then keeps its place
// for the calls waiting behind.
void run_in_turn(const std::shared_ptr<CallQueue::Shared>& shared, std::function<void()> call) {
  std::optional<std::function<void()>> to_hand;
  {
    std::lock_guard<std::mutex> guard(shared->mu);
    --shared->handed;
    to_hand = shared->take_to_hand();
  }
  if (to_hand) hand(shared, std::move(*to_hand));
  for (std::optional<std::function<void()>> next = std::move(call); next; next = shared->next()) {
    (*next)();
  }
}

void hand(const std::shared_ptr<CallQueue::Shared>& shared, std::function<void()> call) {
  shared->tasks.run([shared, call = std::move(call)]() mutable { run_in_turn(shared, std::move(call)); });
}

}  // namespace

CallQueue::CallQueue(std::size_t limit) : shared_(std::make_shared<Shared>(limit)) {}

CallQueue::~CallQueue() {
  std::lock_guard<std::mutex> guard(shared_->mu);
  shared_->closed = true;
  shared_->waiting.clear();
}

void CallQueue::run(std::function<void()> call) {
  std::optional<std::function<void()>> to_hand;
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    shared_->waiting.push_back(std::move(call));
    to_hand = shared_->take_to_hand();
  }
  if (to_hand) hand(shared_, std::move(*to_hand));
}

}  // namespace olink::relay
