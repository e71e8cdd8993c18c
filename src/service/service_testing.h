#pragma once
// For the service's tests: a home of its own, paired or not.

#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/testing.h"

namespace olink::service {

class Service : public ::testing::Test {
 protected:
  // A configuration at `level` whose server and relay answer nowhere.
  void pair(int level) {
    config::Config c;
    c.server = "http://127.0.0.1:1";
    c.device_id = "dev-1";
    c.relay_url = "http://127.0.0.1:1";
    c.level = level;
    ASSERT_TRUE(config::save(c));
  }
  testing::FakeHome home;
};

}  // namespace olink::service
