#include <gtest/gtest.h>

#include "service/service.h"
#include "service/service_testing.h"

namespace olink::service {
namespace {

TEST_F(Service, RefusesToStartWhenTheKeyringDoesNotAnswer) {
  testing::ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  pair(1);
  auto ran = run(core::Context::background(), {.version = "test"});
  // The key may be there, so it is not called missing.
  EXPECT_TRUE(ran.error().text.starts_with("the keyring did not answer: ")) << ran.error().text;
}

}  // namespace
}  // namespace olink::service
