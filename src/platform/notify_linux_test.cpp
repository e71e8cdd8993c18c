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
  EXPECT_TRUE(service_manager_listens());
  ASSERT_TRUE(notify_service_manager("READY=1\nSTATUS=Connected."));
  EXPECT_EQ(manager.receive(5s), "READY=1\nSTATUS=Connected.");
}

INSTANTIATE_TEST_SUITE_P(Addresses, Notify, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Abstract" : "Path"; });

// Unset, empty or relative: no manager. A socket nobody bound: named, but nothing arrives.
TEST(Notify, NothingOutsideAManager) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"relative/name", false}, {"/nonexistent/notify", true}};
  for (const auto& [name, named] : cases) {
    olink::testing::ScopedEnv socket("NOTIFY_SOCKET", name);
    EXPECT_EQ(service_manager_listens(), named) << name.value_or("(unset)");
    EXPECT_FALSE(notify_service_manager("READY=1")) << name.value_or("(unset)");
  }
}

}  // namespace
}  // namespace olink::platform
