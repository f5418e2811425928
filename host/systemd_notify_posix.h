// Status reports to systemd: the notification protocol is one datagram of
// newline-separated KEY=value assignments sent to the unix socket named by
// NOTIFY_SOCKET (a path, or "@name" for the abstract namespace).
#ifndef VELSTORE_HOST_SYSTEMD_NOTIFY_POSIX_H_
#define VELSTORE_HOST_SYSTEMD_NOTIFY_POSIX_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/service_definition.h"

class HostedService;

// Sends `message` to the socket at `address`. Empty on success; otherwise
// the system's reason.
std::string SendNotification(const std::string& address, std::string_view message);

// Reports the dispatched services to systemd: STATUS= on every change,
// READY=1 once none is start-pending any more, STOPPING=1 once every one is
// stopping or stopped. A rejected report goes to the error report under the
// service's name; the service goes on.
class ManagerNotifier {
 public:
  ManagerNotifier(std::string address, std::vector<const HostedService*> services);

  void StatusChanged(const HostedService& source, const ServiceStatus& status);
  void Ready();
  void Stopping();

  // "STATUS=VelStore: running, VelStoreReturn: paused"
  std::string StatusLine() const;

 private:
  void Send(std::string_view source, const std::string& message);
  bool AllStopping() const;

  const std::string address_;
  const std::vector<const HostedService*> services_;
  std::mutex mutex_;
  bool ready_ = false;
  bool stopping_sent_ = false;
};

#endif  // VELSTORE_HOST_SYSTEMD_NOTIFY_POSIX_H_
