#include <gtest/gtest.h>

#include "keys/keys.h"
#include "service/service.h"
#include "service/service_testing.h"

namespace olink::service {
namespace {

TEST_F(Service, RefusesToStartWithoutADeviceKey) {
  // The credential store is the account's own; a key already there is left alone.
  if (keys::load(keys::kDeviceLabel)) GTEST_SKIP() << "this account's credential store holds a device key";
  pair(1);
  auto ran = run(core::Context::background(), {.version = "test"});
  EXPECT_EQ(ran.error().text, "no device key: pair this computer first");
}

}  // namespace
}  // namespace olink::service
