#include "support/idle_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

struct IdleConnection::Socket {
  SOCKET fd = INVALID_SOCKET;
};

IdleConnection::IdleConnection(std::uint16_t port) : socket_(std::make_unique<Socket>()) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  socket_->fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // An invalid socket leaves connected_ false and makes the destructor skip closesocket.
  if (socket_->fd == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  connected_ = ::connect(socket_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

IdleConnection::~IdleConnection() {
  if (socket_->fd != INVALID_SOCKET) ::closesocket(socket_->fd);
  ::WSACleanup();
}
