#include "core/timer.h"

#include "core/deadlines.h"

namespace olink::core {

std::function<void()> after(SteadyClock::duration delay, std::function<void()> fn) {
  auto& deadlines = detail::Deadlines::shared();
  const std::uint64_t id =
      deadlines.add(SteadyClock::now() + delay, detail::Deadlines::RunOn::kTask, std::move(fn));
  return [&deadlines, id] { deadlines.remove(id); };
}

}  // namespace olink::core
