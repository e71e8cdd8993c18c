// Notifications against the notification server template of python3-dbusmock on a
// private bus started here.
#include "desktop/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus_linux.h"
#include "platform/process.h"
#include "testing/bus.h"
#include "testing/testing.h"

namespace olink::desktop {
namespace {

using namespace std::chrono_literals;

// One method call the mock server received: its name and its arguments as text.
struct Received {
  std::string method;
  std::vector<std::string> args;
  bool operator==(const Received&) const = default;
  friend void PrintTo(const Received& r, std::ostream* out) {
    *out << r.method;
    for (const auto& arg : r.args) *out << " | " << arg;
  }
};

// What the mock received so far; none when it does not answer (yet).
std::optional<std::vector<Received>> received(const std::string& address) {
  auto bus = platform::connect_bus(address, G_BUS_TYPE_SESSION);
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  platform::GVariantPtr reply(g_dbus_connection_call_sync(
      bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
      "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
  if (!reply) {
    (void)platform::take_message(error);
    return std::nullopt;
  }
  std::vector<Received> calls;
  GVariantIter* items = nullptr;
  g_variant_get(reply.get(), "(a(tsav))", &items);
  guint64 when = 0;
  const gchar* method = nullptr;
  GVariantIter* args = nullptr;
  while (g_variant_iter_next(items, "(t&sav)", &when, &method, &args)) {
    Received call{method, {}};
    GVariant* arg = nullptr;
    while (g_variant_iter_next(args, "v", &arg)) {
      gchar* text = g_variant_print(arg, false);
      call.args.emplace_back(text);
      g_free(text);
      g_variant_unref(arg);
    }
    g_variant_iter_free(args);
    calls.push_back(std::move(call));
  }
  g_variant_iter_free(items);
  return calls;
}

std::vector<Received> notes_only(const std::vector<Received>& calls) {
  std::vector<Received> out;
  for (const auto& call : calls) {
    if (call.method != "GetServerInformation") out.push_back(call);
  }
  return out;
}

bool runs(std::vector<std::string> argv) {
  auto result = platform::run_process({.argv = std::move(argv), .timeout = 20s});
  return result && result->exited && result->exit_code == 0;
}

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runs({"dbus-daemon", "--version"})) SKIP_OUTSIDE_CI("dbus-daemon is not installed");
    if (!runs({"/usr/bin/python3", "-c", "import dbusmock"})) SKIP_OUTSIDE_CI("python3-dbusmock is not installed");
    bus_ = std::make_unique<testing::PrivateBus>();
    ASSERT_TRUE(bus_->up()) << "the private bus did not start";
    auto mock = platform::Child::start(
        {.argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
         .env_changes = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}});
    ASSERT_TRUE(mock) << mock.error().text;
    mock_ = std::move(*mock);
    ASSERT_TRUE(olink::testing::eventually([&] { return received(bus_->address()).has_value(); }, 20s))
        << "the mock notification server did not come up: " << mock_->output();
  }

  std::vector<Received> calls() { return notes_only(received(bus_->address()).value_or(std::vector<Received>{})); }

  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<platform::Child> mock_;  // destroyed first: killed before the bus
};

Received notify(std::string replaces, std::string title, std::string body) {
  return {"Notify",
          {"'Orvane Link'", std::move(replaces), "'orvane-link'", "'" + title + "'", "'" + body + "'", "[]",
           "{'desktop-entry': <'orvane-link'>}", "-1"}};
}

TEST_F(Notes, ANoteWithTheIdOfOneShownReplacesItAndWithdrawingClosesIt) {
  auto notes = desktop_notes(bus_->address());
  ASSERT_TRUE(notes->start());
  notes->send("ask", "Orvane asks", "May I run a command?");
  notes->send("waiting", "Orvane", "Waiting for you in the chat");
  notes->send("ask", "Orvane asks", "May I read report.pdf?");
  notes->withdraw("ask");
  notes->withdraw("ask");      // already gone: nothing more is sent
  notes->withdraw("unknown");  // never shown
  EXPECT_EQ(calls(), (std::vector<Received>{
                         notify("0", "Orvane asks", "May I run a command?"),
                         notify("0", "Orvane", "Waiting for you in the chat"),
                         notify("1", "Orvane asks", "May I read report.pdf?"),
                         {"CloseNotification", {"1"}},
                     }));
}

TEST_F(Notes, AfterStopNothingIsSent) {
  auto notes = desktop_notes(bus_->address());
  ASSERT_TRUE(notes->start());
  notes->stop();
  notes->send("ask", "Orvane asks", "May I?");
  EXPECT_TRUE(calls().empty());
}

TEST(NotesWithoutAServer, StartFailsAndTheQuietAdapterTurnsThemOff) {
  testing::PrivateBus empty;
  if (!empty.up()) SKIP_OUTSIDE_CI("dbus-daemon is not installed");
  auto notes = desktop_notes(empty.address());
  auto started = notes->start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text.starts_with("no notifications: ")) << started.error().text;

  testing::FakeHome home;  // the quiet adapter writes its failure to the activity log
  presence::QuietNotes quiet(desktop_notes(empty.address()));
  EXPECT_TRUE(quiet.start());
  EXPECT_FALSE(quiet.ok());
  quiet.send("ask", "Orvane asks", "May I?");  // dropped without a server to reach
}

}  // namespace
}  // namespace olink::desktop
