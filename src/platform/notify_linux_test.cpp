// The notify datagram reaches the manager's socket, by path or by abstract name.
#include <gtest/gtest.h>

#include "platform/notify.h"
#include "testing/notify_socket.h"

namespace olink::platform {
namespace {

using namespace std::chrono_literals;

class Notify : public ::testing::TestWithParam<bool> {};

TEST_P(Notify, ReachesTheSocketNamed) {
  olink::testing::NotifySocket manager(GetParam());
  olink::testing::ScopedEnv socket("NOTIFY_SOCKET", manager.name());
  ASSERT_TRUE(notify_service_manager("READY=1\nSTATUS=Connected."));
  EXPECT_EQ(manager.receive(5s), "READY=1\nSTATUS=Connected.");
}

INSTANTIATE_TEST_SUITE_P(Addresses, Notify, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Abstract" : "Path"; });

TEST(Notify, NothingOutsideAManager) {
  for (std::optional<std::string> name : {std::optional<std::string>{}, {""}, {"relative/name"}, {"/nonexistent/notify"}}) {
    olink::testing::ScopedEnv socket("NOTIFY_SOCKET", name);
    EXPECT_FALSE(notify_service_manager("READY=1"));
  }
}

}  // namespace
}  // namespace olink::platform
