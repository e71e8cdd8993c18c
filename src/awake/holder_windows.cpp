// The execution state belongs to the thread that sets it: one thread sets it, waits for
// the release, clears it and ends.
#include <windows.h>

#include <future>
#include <thread>

#include "awake/awake.h"

namespace olink::awake {
namespace {

class ExecutionStateHolder : public Holder {
 public:
  ~ExecutionStateHolder() override { release(); }

  core::Status hold() override {
    if (thread_.joinable()) return {};
    std::promise<void> ready;
    std::future<void> ready_future = ready.get_future();
    done_ = std::promise<void>();
    thread_ = std::thread([ready = std::move(ready), done = done_.get_future()]() mutable {
      SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
      ready.set_value();
      done.wait();
      SetThreadExecutionState(ES_CONTINUOUS);
    });
    ready_future.wait();
    return {};
  }

  void release() override {
    if (!thread_.joinable()) return;
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Holder> execution_state_holder() { return std::make_unique<ExecutionStateHolder>(); }

std::unique_ptr<Holder> system_holder() { return execution_state_holder(); }

}  // namespace olink::awake
