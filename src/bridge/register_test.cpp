// Host registration: the manifest's exact bytes (where it goes: register_<system>_test.cpp).
#include <gtest/gtest.h>

#include "bridge/bridge.h"

namespace olink::bridge {
namespace {

TEST(Manifest, ExactBytes) {
  EXPECT_EQ(manifest("/opt/Orvane Link/orvane-link"),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://kmgpaodhenbfcjlikmgpaodhenbfcjli/\"\n"
            "  ],\n"
            "  \"description\": \"Orvane Link\",\n"
            "  \"name\": \"com.brask.orvane\",\n"
            "  \"path\": \"/opt/Orvane Link/orvane-link\",\n"
            "  \"type\": \"stdio\"\n"
            "}");
}

}  // namespace
}  // namespace olink::bridge
