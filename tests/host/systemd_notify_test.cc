// Status reports to a notification socket the test binds itself, by path and
// in the abstract namespace.
#include "host/systemd_notify_posix.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/error_report.h"
#include "host/hosted_service.h"

namespace {

// A bound datagram socket standing in for systemd.
class NotifyListener {
 public:
  explicit NotifyListener(bool abstract) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string name = "velnotify-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this));
    socklen_t length;
    if (abstract) {
      address_ = "@" + name;
      std::memcpy(sa.sun_path + 1, name.data(), name.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
      address_ = (std::filesystem::temp_directory_path() / name).string();
      std::memcpy(sa.sun_path, address_.data(), address_.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), length) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifyListener() {
    ::close(fd_);
    if (address_[0] == '/') ::unlink(address_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& address() const { return address_; }
  std::string Receive() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string address_;
};

TEST(SystemdNotify, DatagramReachesPathAndAbstractSockets) {
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract" : "path");
    NotifyListener listener(abstract);
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(SendNotification(listener.address(), "READY=1\nSTATUS=x"), "");
    EXPECT_EQ(listener.Receive(), "READY=1\nSTATUS=x");
  }
}

TEST(SystemdNotify, UnusableAddressesGiveAReason) {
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
  ManagerNotifier notifier(listener.address(), {&a, &b});

  notifier.StatusChanged(a, a.Status());
  EXPECT_EQ(listener.Receive(), "STATUS=VelStore: stopped, VelStoreReturn: stopped");
  notifier.Ready();
  EXPECT_EQ(listener.Receive(),
            "READY=1\nSTATUS=VelStore: stopped, VelStoreReturn: stopped\nSTOPPING=1");
  notifier.Stopping();  // already said
  notifier.StatusChanged(b, b.Status());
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
  SetHostErrorHookForTesting(nullptr);
  EXPECT_EQ(reports, "VelStore|No such file or directory");
}

}  // namespace
