#include "relay/call_queue.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace olink::relay {
namespace {

// Woken for each call, their threads must not take the processor from the connection's reader.
TEST(CallQueue, CallsRunAsBatchWork) {
  CallQueue calls(2);
  auto seen = std::make_shared<std::promise<int>>();
  auto policy = seen->get_future();
  calls.run([seen] { seen->set_value(::sched_getscheduler(0)); });
  EXPECT_EQ(policy.get(), SCHED_BATCH);
}

}  // namespace
}  // namespace olink::relay
