#include "relay/call_queue.h"

#include <deque>
#include <mutex>
#include <optional>

#include "platform/threads.h"

namespace olink::relay {

struct CallQueue::Shared {
  std::mutex mu;
  std::size_t limit = 0;
  std::size_t running = 0;
  std::deque<std::function<void()>> waiting;
  bool closed = false;

  // The next waiting call for a thread whose call ended; none gives its place up.
  std::optional<std::function<void()>> next() {
    std::lock_guard<std::mutex> guard(mu);
    if (closed || waiting.empty()) {
      --running;
      return std::nullopt;
    }
    auto call = std::move(waiting.front());
    waiting.pop_front();
    return call;
  }
};

namespace {

// A thread keeps its place for the calls waiting behind its own.
void run_in_turn(const std::shared_ptr<CallQueue::Shared>& shared, std::function<void()> call) {
  for (std::optional<std::function<void()>> next = std::move(call); next; next = shared->next()) {
    (*next)();
  }
}

}  // namespace

// The calls' threads run as batch work: each call woke one, which used to take the
// processor from the thread reading the connection at once, at the cost of a switch
// there and back for every call.
CallQueue::CallQueue(std::size_t limit) : shared_(std::make_shared<Shared>()), tasks_(platform::run_as_batch_work) {
  shared_->limit = limit;
}

CallQueue::~CallQueue() {
  std::lock_guard<std::mutex> guard(shared_->mu);
  shared_->closed = true;
  shared_->waiting.clear();
}

void CallQueue::run(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(shared_->mu);
    if (shared_->running >= shared_->limit) {
      shared_->waiting.push_back(std::move(call));
      return;
    }
    ++shared_->running;
  }
  tasks_.run([shared = shared_, call = std::move(call)]() mutable { run_in_turn(shared, std::move(call)); });
}

}  // namespace olink::relay
