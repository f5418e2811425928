// Status reports to a notification socket the test binds itself, by path and
// in the abstract namespace.
#include "host/systemd_notify_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/error_report.h"
#include "host/hosted_service.h"
#include "host/notify_listener.h"

namespace {

TEST(SystemdNotify, DatagramReachesPathAndAbstractSockets) {
  // The same send is checked against a path socket and an abstract "@name" socket.
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract" : "path");
    NotifyListener listener(abstract);
    ASSERT_TRUE(listener.bound());
    // An empty string means the datagram was sent; anything else is the reason it was not.
    EXPECT_EQ(SendNotification(listener.address(), "READY=1\nSTATUS=x"), "");
    EXPECT_EQ(listener.Receive(), "READY=1\nSTATUS=x");
  }
}

TEST(SystemdNotify, UnusableAddressesGiveAReason) {
  // A relative path, a missing directory and a path longer than sun_path (201 characters) must
  // each give a non-empty reason.
  EXPECT_NE(SendNotification("relative/socket", "READY=1"), "");
  EXPECT_NE(SendNotification("/nonexistent-dir/socket", "READY=1"), "");
  EXPECT_NE(SendNotification("/" + std::string(200, 'a'), "READY=1"), "");
}

class Named : public HostedService {
 public:
  explicit Named(const char* name) : HostedService(ServiceDefinition{name, name}) {}
};

TEST(SystemdNotify, NotifierReportsReadyStatusAndStoppingOnce) {
  NotifyListener listener(/*abstract=*/false);
  ASSERT_TRUE(listener.bound());
  Named a("VelStore"), b("VelStoreReturn");
  // The STATUS text lists these services in the order given here.
  ManagerNotifier notifier(listener.address(), {&a, &b});

  // Any single status change sends the state of every service, joined by ", ".
  notifier.StatusChanged(a, a.Status());
  EXPECT_EQ(listener.Receive(), "STATUS=VelStore: stopped, VelStoreReturn: stopped");
  notifier.Ready();
  // Ready sends READY=1, the current status and STOPPING=1 in one datagram, so a later Stopping
  // call has nothing left to send.
  EXPECT_EQ(listener.Receive(),
            "READY=1\nSTATUS=VelStore: stopped, VelStoreReturn: stopped\nSTOPPING=1");
  notifier.Stopping();  // already said
  notifier.StatusChanged(b, b.Status());
  // This datagram comes from b's change; had Stopping sent one, Receive would have returned that
  // first.
  EXPECT_EQ(listener.Receive(), "STATUS=VelStore: stopped, VelStoreReturn: stopped");
}

TEST(SystemdNotify, RejectedReportGoesToTheErrorReport) {
  std::string reports;
  SetHostErrorHookForTesting([&](std::string_view source, std::string_view text) {
    reports += std::string(source) + "|" + std::string(text);
  });
  Named a("VelStore");
  ManagerNotifier notifier("/nonexistent-dir/socket", {&a});
  notifier.StatusChanged(a, a.Status());
  // The hook is removed before checking, because its lambda refers to the local reports.
  SetHostErrorHookForTesting(nullptr);
  // The service's name is the source, and the text is the system's reason the send failed.
  EXPECT_EQ(reports, "VelStore|No such file or directory");
}

}  // namespace
