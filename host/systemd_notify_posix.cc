/*
 * Sends systemd notification datagrams to the NOTIFY_SOCKET address. SendNotification builds the
 * socket address and sends one message; ManagerNotifier composes a STATUS line from its services'
 * states and adds READY=1 and STOPPING=1 at most once each. All three senders hold one mutex, so
 * status changes from service threads and the calls from Dispatch do not interleave the flags.
 * STOPPING=1 goes out from StatusChanged only after Ready, and Stopping sends it at the end when
 * nothing has yet. Failures are reported under the source's name.
 */
#include "host/systemd_notify_posix.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "host/error_report.h"
#include "host/hosted_service.h"

std::string SendNotification(const std::string& address, std::string_view message) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Only an absolute path or an '@' abstract name of at least two characters is accepted.
  if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) {
    return "unsupported notification socket address \"" + address + "\"";
  }
  // One byte of sun_path stays free for the terminating NUL of a path address.
  if (address.size() > sizeof(sa.sun_path) - 1) {
    return std::strerror(ENAMETOOLONG);
  }
  std::memcpy(sa.sun_path, address.data(), address.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  // The '@' becomes the leading NUL of an abstract name, and no terminator is counted; a path's
  // length includes the NUL that the zeroed sockaddr provides.
  if (address[0] == '@') {
    sa.sun_path[0] = '\0';  // abstract namespace: no terminating NUL counted
  } else {
    length = static_cast<socklen_t>(length + 1);
  }

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; interrupted sends are retried.
    sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&sa), length);
  } while (sent < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (sent < 0) return std::strerror(error);
  if (static_cast<std::size_t>(sent) != message.size()) return "notification truncated";
  return {};
}

ManagerNotifier::ManagerNotifier(std::string address,
                                 std::vector<const HostedService*> services)
    : address_(std::move(address)), services_(std::move(services)) {}

// Gives "STATUS=<name>: <state>, <name>: <state>" in the services' order.
std::string ManagerNotifier::StatusLine() const {
  std::string line = "STATUS=";
  for (std::size_t i = 0; i < services_.size(); ++i) {
    if (i > 0) line += ", ";
    line += services_[i]->Name();
    line += ": ";
    line += ServiceStateName(services_[i]->State());
  }
  return line;
}

// True for an empty list.
bool ManagerNotifier::AllStopping() const {
  for (const HostedService* service : services_) {
    const ServiceState state = service->State();
    if (state != ServiceState::kStopPending && state != ServiceState::kStopped) return false;
  }
  return true;
}

void ManagerNotifier::StatusChanged(const HostedService& source, const ServiceStatus&) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string message = StatusLine();
  // The STOPPING prefix needs READY sent first and goes out only once.
  if (ready_ && !stopping_sent_ && AllStopping()) {
    stopping_sent_ = true;
    message = "STOPPING=1\n" + message;
  }
  Send(source.Name(), message);
}

void ManagerNotifier::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_) return;
  ready_ = true;
  std::string message = "READY=1\n" + StatusLine();
  // Every service may already have stopped again while starting.
  if (AllStopping()) {
    stopping_sent_ = true;
    message += "\nSTOPPING=1";
  }
  Send(ExecutableFileName(), message);
}

void ManagerNotifier::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is sent when STOPPING=1 went out already.
  if (stopping_sent_) return;
  stopping_sent_ = true;
  Send(ExecutableFileName(), "STOPPING=1\n" + StatusLine());
}

void ManagerNotifier::Send(std::string_view source, const std::string& message) {
  const std::string failure = SendNotification(address_, message);
  if (!failure.empty()) ReportHostError(source, failure);
}
