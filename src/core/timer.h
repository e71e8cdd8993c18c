#pragma once
// One-shot timers that run on their own thread.

#include <functional>

#include "core/context.h"

namespace olink::core {

// Runs `fn` once after `delay` on a thread of its own, unless the returned function
// is called first. Calling it after `fn` ran does nothing.
using Scheduler = std::function<std::function<void()>(SteadyClock::duration delay, std::function<void()> fn)>;
std::function<void()> after(SteadyClock::duration delay, std::function<void()> fn);

}  // namespace olink::core
