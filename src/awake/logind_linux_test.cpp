// The real inhibitor lock against a mock logind on a private bus started here.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "awake/awake.h"
#include "core/text.h"
#include "platform/process.h"
#include "testing/bus.h"
#include "testing/testing.h"

namespace olink::awake {
namespace {

using namespace std::chrono_literals;
using Inhibitor = std::array<std::string, 4>;  // what, who, why, mode

bool runs(std::vector<std::string> argv) {
  auto result = platform::run_process({.argv = std::move(argv), .timeout = 20s});
  return result && result->exited && result->exit_code == 0;
}

using testing::PrivateBus;

// The mock's inhibitors; none when logind does not answer (yet).
std::optional<std::vector<Inhibitor>> list_inhibitors(const std::string& address) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                                                G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  std::vector<Inhibitor> out;
  GVariantIter* items = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &items);
  const gchar *what, *who, *why, *mode;
  guint32 uid, pid;
  while (g_variant_iter_next(items, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
    out.push_back({what, who, why, mode});
  }
  g_variant_iter_free(items);
  g_variant_unref(reply);
  return out;
}

// The pipes this process has open: the lock's descriptor is one.
int open_pipes() {
  int pipes = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with("pipe:")) ++pipes;
  }
  return pipes;
}

class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runs({"dbus-daemon", "--version"})) SKIP_OUTSIDE_CI("dbus-daemon is not installed");
    if (!runs({"/usr/bin/python3", "-c", "import dbusmock"})) SKIP_OUTSIDE_CI("python3-dbusmock is not installed");
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->up()) << "the private bus did not start";
    auto mock = platform::Child::start({.argv = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                                        .env_changes = {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}}});
    ASSERT_TRUE(mock) << mock.error().text;
    mock_ = std::move(*mock);
    ASSERT_TRUE(olink::testing::eventually([&] { return list_inhibitors(bus_->address()).has_value(); }, 20s))
        << "the mock logind did not come up: " << mock_->output();
  }

  std::vector<Inhibitor> inhibitors() { return list_inhibitors(bus_->address()).value_or(std::vector<Inhibitor>{}); }
  bool settles_at(std::size_t count) {
    return olink::testing::eventually([&] { return inhibitors().size() == count; }, 20s);
  }

  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<platform::Child> mock_;  // destroyed first: killed before the bus
};

TEST_F(Logind, HoldTakesTheLockAndReleaseClosesIt) {
  auto holder = logind_holder(bus_->address());
  const int before = open_pipes();
  ASSERT_TRUE(holder->hold());
  EXPECT_EQ(open_pipes(), before + 1) << "the lock's descriptor is kept open";
  ASSERT_TRUE(settles_at(1));
  EXPECT_EQ(inhibitors()[0], (Inhibitor{"sleep", "Orvane Link", "The assistant is working", "block"}));
  ASSERT_TRUE(holder->hold()) << "holding again keeps the one lock";
  EXPECT_EQ(open_pipes(), before + 1);
  holder->release();
  EXPECT_EQ(open_pipes(), before);
  EXPECT_TRUE(settles_at(0)) << "logind saw the lock's descriptor close";
}

TEST_F(Logind, DestroyingTheHolderClosesTheLock) {
  auto holder = logind_holder(bus_->address());
  ASSERT_TRUE(holder->hold());
  ASSERT_TRUE(settles_at(1));
  holder.reset();
  EXPECT_TRUE(settles_at(0));
}

// The keeper's whole life against the fake power folder and the mock logind.
TEST_F(Logind, KeeperFollowsMainsPowerAndTheLastCall) {
  testing::TempDir power;
  std::filesystem::create_directories(power / "AC");
  std::filesystem::create_directories(power / "BAT0");
  testing::write_text(power / "BAT0" / "type", "Battery\n");
  testing::write_text(power / "AC" / "type", "Mains\n");
  auto plug = [&](bool in) { testing::write_text(power / "AC" / "online", in ? "1\n" : "0\n"); };
  auto clock = std::make_shared<core::Time>(core::Clock::now());
  Keeper keeper({.holder = logind_holder(bus_->address()),
                 .on_power = [folder = power.path()] { return on_mains(folder); },
                 .now = [clock] { return *clock; }});

  plug(true);
  keeper.touch();
  ASSERT_TRUE(settles_at(1)) << "held on mains";

  plug(false);
  *clock += Keeper::kTick;
  keeper.tick();
  ASSERT_TRUE(settles_at(0)) << "ended at the first tick on battery";

  plug(true);
  keeper.tick();
  EXPECT_FALSE(keeper.held()) << "power back alone does not hold";
  keeper.touch();
  ASSERT_TRUE(settles_at(1)) << "held again at the next call";

  *clock += Keeper::kAwakeFor;
  keeper.tick();
  EXPECT_TRUE(keeper.held());
  *clock += Keeper::kTick;
  keeper.tick();
  EXPECT_TRUE(settles_at(0)) << "ended at the first tick past 10 minutes";
}

TEST_F(Logind, WithoutLogindOnTheBusNothingIsHeld) {
  PrivateBus empty;
  ASSERT_TRUE(empty.up());
  Keeper keeper({.holder = logind_holder(empty.address()), .on_power = [] { return true; }});
  keeper.touch();
  EXPECT_FALSE(keeper.held());
}

TEST(LogindHolder, ABusThatIsNotThereFails) {
  testing::TempDir dir;
  auto holder = logind_holder("unix:path=" + (dir / "no-bus").string());
  EXPECT_FALSE(holder->hold());
}

}  // namespace
}  // namespace olink::awake
