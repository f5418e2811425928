// A bound unix datagram socket standing in for systemd's notification
// socket, by path or in the abstract namespace ("@name").
#ifndef VELSTORE_TESTS_HOST_NOTIFY_LISTENER_H_
#define VELSTORE_TESTS_HOST_NOTIFY_LISTENER_H_

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

class NotifyListener {
 public:
  explicit NotifyListener(bool abstract) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The pid and the object's address both go into the name, so listeners in one process or in
    // parallel test processes never share an address.
    std::string name = "velnotify-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this));
    socklen_t length;
    if (abstract) {
      address_ = "@" + name;
      // The first byte of sun_path stays NUL from the zero-initialised address, which marks the
      // abstract namespace; the length covers the name only, with no terminator.
      std::memcpy(sa.sun_path + 1, name.data(), name.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
      address_ = (std::filesystem::temp_directory_path() / name).string();
      std::memcpy(sa.sun_path, address_.data(), address_.size());
      // The length counts the NUL after the path, which also comes from the zero-initialised
      // address.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
    }
    // A failed bind is recorded rather than thrown, and tests assert bound() before using the
    // listener.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), length) == 0;
    // The five-second receive timeout makes Receive return "<nothing>" instead of blocking
    // forever.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifyListener() {
    ::close(fd_);
    // Only a path socket leaves a file to remove; abstract addresses begin with '@'.
    if (address_[0] == '/') ::unlink(address_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& address() const { return address_; }
  // The next datagram; "<nothing>" after five seconds without one.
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

#endif  // VELSTORE_TESTS_HOST_NOTIFY_LISTENER_H_
