#include "core/timer.h"

#include <memory>
#include <thread>

namespace olink::core {
namespace {

struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

}  // namespace

std::function<void()> after(SteadyClock::duration delay, std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  auto until = SteadyClock::now() + delay;
  std::thread([pending, until, fn = std::move(fn)] {
    {
      std::unique_lock<std::mutex> lock(pending->mu);
      if (pending->cv.wait_until(lock, until, [&] { return pending->stopped; })) return;
      pending->stopped = true;
    }
    fn();
  }).detach();
  return [pending] {
    { std::lock_guard<std::mutex> guard(pending->mu); pending->stopped = true; }
    pending->cv.notify_all();
  };
}

}  // namespace olink::core
