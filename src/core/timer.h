#pragma once
// One-shot timers, all kept by one timer thread.

#include <functional>

#include "core/context.h"

namespace olink::core {

// Runs `fn` once after `delay` on a task thread of its own (so a slow `fn` never holds
// other timers back), unless the returned function is called first. Calling it once
// `fn` started does nothing and does not wait for it.
using Scheduler = std::function<std::function<void()>(SteadyClock::duration delay, std::function<void()> fn)>;
std::function<void()> after(SteadyClock::duration delay, std::function<void()> fn);

}  // namespace olink::core
