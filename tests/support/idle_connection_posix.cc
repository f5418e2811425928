#include "support/idle_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct IdleConnection::Socket {
  int fd = -1;
};

IdleConnection::IdleConnection(std::uint16_t port) : socket_(std::make_unique<Socket>()) {
  socket_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When the socket cannot be made, fd stays negative, connected_ stays false and the destructor
  // skips close.
  if (socket_->fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  connected_ = ::connect(socket_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

IdleConnection::~IdleConnection() {
  if (socket_->fd >= 0) ::close(socket_->fd);
}
