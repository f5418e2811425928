// A client connection to a loopback port that never sends anything, for
// tests of servers that must cut such connections.
#ifndef VELSTORE_TESTS_SUPPORT_IDLE_CONNECTION_H_
#define VELSTORE_TESTS_SUPPORT_IDLE_CONNECTION_H_

#include <cstdint>
#include <memory>

class IdleConnection {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit IdleConnection(std::uint16_t port);
  ~IdleConnection();
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  bool connected() const { return connected_; }

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  bool connected_ = false;
};

#endif  // VELSTORE_TESTS_SUPPORT_IDLE_CONNECTION_H_
