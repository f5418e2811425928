// A stand-in for the store for tests and benchmarks: an HTTP/1.1 server on
// 127.0.0.1 that records every request and answers through a programmable
// handler. One thread per connection with a small stack, so it holds
// thousands of connections at once. Stop() returns promptly even while
// connections hang in a delay or in a request that is never answered.
#ifndef VELSTORE_TESTS_SUPPORT_MOCK_STORE_H_
#define VELSTORE_TESTS_SUPPORT_MOCK_STORE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // Value of the first header of that name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// How to answer one request.
struct MockReply {
  enum class Action {
    kAnswer,          // send the status, content type and body
    kCloseMidAnswer,  // announce the whole body, send half of it, close
    kNeverAnswer,     // keep the connection open without a word until Stop
  };
  Action action = Action::kAnswer;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short by Stop)
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/xml; charset=utf-8";  // empty: no Content-Type header
  std::string body;
};

using MockHandler = std::function<MockReply(const RecordedRequest&)>;

struct MockStoreOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  bool record = true;      // keep every request for Requests()
  std::size_t stack_size = 128 * 1024;
};

class MockStore {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  explicit MockStore(MockHandler handler, MockStoreOptions options = MockStoreOptions());
  ~MockStore();
  MockStore(const MockStore&) = delete;
  MockStore& operator=(const MockStore&) = delete;

  std::uint16_t port() const { return port_; }
  // http://127.0.0.1:<port>/Storews/StoreSrv.asmx
  std::string Url() const;

  void SetHandler(MockHandler handler);

  std::vector<RecordedRequest> Requests() const;
  std::size_t RequestCount() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted and not yet closed.
  std::size_t OpenConnections() const;

  // Stops listening, cuts every open connection and waits for their threads.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

// Bound and closed again: a loopback port where nothing listens (for a
// short while).
std::uint16_t UnusedLoopbackPort();

#endif  // VELSTORE_TESTS_SUPPORT_MOCK_STORE_H_
