// Notifications against a mock notification server on a private bus started here.
#include "desktop/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bus.h"
#include "testing/notification_server.h"
#include "testing/testing.h"

namespace olink::desktop {
namespace {

using namespace std::chrono_literals;

using Call = testing::NotificationServer::Call;

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = testing::NotificationServer::missing()) SKIP_OUTSIDE_CI(*missing);
    bus_ = std::make_unique<testing::PrivateBus>();
    if (!bus_->up()) SKIP_OUTSIDE_CI("dbus-daemon is not installed");
    server_ = std::make_unique<testing::NotificationServer>(bus_->address());
    ASSERT_TRUE(server_->up()) << "the mock notification server did not come up: " << server_->output();
  }

  std::vector<Call> calls() { return server_->calls(); }

  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::NotificationServer> server_;  // destroyed first: ended before the bus
};

Call notify(std::string replaces, std::string title, std::string body) {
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
  EXPECT_EQ(calls(), (std::vector<Call>{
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
