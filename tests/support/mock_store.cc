/*
 * Implements MockStore as a blocking HTTP/1.1 server on loopback. The constructor binds the
 * listener and starts an acceptor thread running State::Accept, which gives each accepted socket a
 * detached thread running State::Serve. Serve parses requests with ReadRequest, counts and records
 * them under the shared lock, asks the current handler for a MockReply and writes it with
 * ReplyHead and SendAll. Every thread holds the one State through a shared_ptr. Stop sets
 * stopping, shuts down the listener and every open socket to wake blocked calls, joins the
 * acceptor, then waits until connection_threads is zero.
 */
#include "support/mock_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/TextUtils.h"
#include "common/detached_thread.h"

namespace {

// Limits for ReadRequest: bytes buffered while looking for the blank line (1 MiB) and the declared
// Content-Length (256 MiB); larger requests count as malformed.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;

// Strips only spaces and tabs from both ends; used on header values after the colon.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads errno when it throws, so it must be called right after the failing system call.
[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Owns a descriptor until release() and closes it on scope exit, so a throw inside
// ListenOnLoopback leaves no socket open.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A TCP socket listening on 127.0.0.1:port (0: ephemeral); its port.
std::pair<int, std::uint16_t> ListenOnLoopback(std::uint16_t port, int backlog) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) ThrowSystemError("socket");
  // SO_REUSEADDR lets a fixed port be bound again while earlier connections on it sit in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ThrowSystemError("bind 127.0.0.1:" + std::to_string(port));
  }
  // A backlog of 0 skips listen, so UnusedLoopbackPort only binds to learn a free port.
  if (backlog > 0 && ::listen(listener.get(), backlog) != 0) ThrowSystemError("listen");
  socklen_t length = sizeof address;
  // Reads back the port the kernel chose when port was 0.
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowSystemError("getsockname");
  }
  // release hands the descriptor to the caller so the Socket destructor leaves it open.
  return {listener.release(), ntohs(address.sin_port)};
}

// Loops over partial sends. MSG_NOSIGNAL turns a send to a closed peer into an error instead of
// SIGPIPE. Returns false on any error or zero-byte send.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Appends what one successful recv returns (up to 16 KiB) and retries on EINTR. Returns false at
// end of stream, as after Stop's shutdown, or on error.
bool ReceiveMore(int fd, std::string& pending) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

// kRequest: request filled and its bytes removed from pending. kClosed: the stream ended first.
// kMalformed: Serve answers 400 and closes.
enum class ReadOutcome { kRequest, kClosed, kMalformed };

// Reads one request from `fd`; `pending` keeps bytes already received that
// belong to the next one.
ReadOutcome ReadRequest(int fd, std::string& pending, RecordedRequest& request) {
  std::size_t header_end;
  // The size check runs only before each receive, so the buffered head can pass the limit by up to
  // one chunk before it is rejected.
  while ((header_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeaderBytes) return ReadOutcome::kMalformed;
    if (!ReceiveMore(fd, pending)) return ReadOutcome::kClosed;
  }
  const std::string_view head = std::string_view(pending).substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  // Example: "POST /x HTTP/1.1" has spaces at 4 and 7, giving method "POST", target substr(5, 2) =
  // "/x" and version "HTTP/1.1".
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return ReadOutcome::kMalformed;
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  request.version = request_line.substr(second_space + 1);

  // Each pass takes the text after the previous CRLF. The last header line has no CRLF because
  // head stops before the blank line, so line_end becomes npos and substr takes the rest, which
  // also ends the loop.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    const std::size_t colon = line.find(':');
    // A single header line without a colon makes the whole request malformed.
    if (colon == std::string_view::npos) return ReadOutcome::kMalformed;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  // Only Content-Length framing is read, so any Transfer-Encoding is rejected rather than misread.
  if (request.HasHeader("Transfer-Encoding")) return ReadOutcome::kMalformed;

  std::size_t length = 0;
  const std::string length_text = request.Header("Content-Length");
  // No Content-Length means an empty body. from_chars must consume every character, so "12abc" or
  // "+5" is rejected.
  if (!length_text.empty()) {
    const auto [end, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (error != std::errc() || end != length_text.data() + length_text.size() || length > kMaxBodyBytes) {
      return ReadOutcome::kMalformed;
    }
  }
  // Body bytes already in pending count, and only the rest is received. Example: header_end 40 and
  // Content-Length 10 need 54 bytes; bytes 44 to 53 become the body, and erasing 54 leaves any
  // pipelined next request at the front.
  const std::size_t body_start = header_end + 4;
  while (pending.size() - body_start < length) {
    if (!ReceiveMore(fd, pending)) return ReadOutcome::kClosed;
  }
  request.body = pending.substr(body_start, length);
  pending.erase(0, body_start + length);
  return ReadOutcome::kRequest;
}

// Content-Length always states the full body size, even for kCloseMidAnswer, so the client sees a
// short body. closing adds Connection: close.
std::string ReplyHead(const MockReply& reply, bool closing) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (closing) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

// Returns the first match, so later duplicates of a header are ignored.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameTextIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameTextIgnoringCase(header.first, name)) return true;
  }
  return false;
}

// handler, stopping, connections, connection_threads, requests and request_count are read and
// written under lock; changed is used with the same lock.
struct MockStore::State {
  mutable std::mutex lock;
  // Signalled when a request arrives, a connection ends or Stop begins.
  mutable std::condition_variable changed;
  MockHandler handler;
  MockStoreOptions options;
  int listener = -1;
  bool stopping = false;
  std::set<int> connections;
  // Connection threads whose socket is not yet closed; Stop waits for zero, so every connection
  // socket is closed when Stop returns.
  std::size_t connection_threads = 0;
  std::vector<RecordedRequest> requests;
  // Counted even when options.record is false, so WaitForRequests and RequestCount work without
  // recording.
  std::size_t request_count = 0;
  std::thread acceptor;

  // Waits for `delay`, or until Stop when `delay` is absent; true when
  // Stop came first.
  bool WaitUnlessStopped(std::optional<std::chrono::milliseconds> delay) {
    std::unique_lock<std::mutex> guard(lock);
    // With no delay, blocks until Stop; this holds a kNeverAnswer connection open.
    if (!delay) {
      changed.wait(guard, [this] { return stopping; });
      return true;
    }
    // wait_for with a predicate returns the predicate's value, so false means the whole delay
    // passed.
    return changed.wait_for(guard, *delay, [this] { return stopping; });
  }

  void Serve(int fd);
  void Accept(const std::shared_ptr<State>& self);
};

// Answers one connection's requests in order until it closes, misbehaves, asks to close or Stop
// cuts it. The fd is closed by the caller's finish.
void MockStore::State::Serve(int fd) {
  std::string pending;
  for (;;) {
    RecordedRequest request;
    const ReadOutcome outcome = ReadRequest(fd, pending, request);
    // A malformed request gets a bodiless 400 with Connection: close, and the check below then
    // ends the loop.
    if (outcome == ReadOutcome::kMalformed) {
      MockReply bad;
      bad.status = 400;
      bad.reason = "Bad Request";
      bad.content_type = "text/plain";
      SendAll(fd, ReplyHead(bad, true));
    }
    if (outcome != ReadOutcome::kRequest) break;
    // Any version other than HTTP/1.1, or Connection: close, ends the connection after this
    // answer.
    const bool closing = request.version != "HTTP/1.1" || SameTextIgnoringCase(request.Header("Connection"), "close");

    // The handler is copied under the lock so SetHandler can swap it meanwhile, and the call runs
    // unlocked, so a slow or throwing handler does not stall other connections.
    MockHandler respond;
    {
      const std::lock_guard<std::mutex> guard(lock);
      ++request_count;
      if (options.record) requests.push_back(request);
      respond = handler;
    }
    // Wakes WaitForRequests after the count changed.
    changed.notify_all();

    MockReply reply;
    // A handler exception becomes a 500 with its message in the body, so the test sees it through
    // the client.
    try {
      reply = respond(request);
    } catch (const std::exception& e) {
      reply = MockReply();
      reply.status = 500;
      reply.reason = "Internal Server Error";
      reply.content_type = "text/plain";
      reply.body = std::string("mock store handler failed: ") + e.what();
    }
    // Stop during the delay drops the answer and closes the connection.
    if (reply.delay.count() > 0 && WaitUnlessStopped(reply.delay)) break;
    if (reply.action == MockReply::Action::kNeverAnswer) {
      WaitUnlessStopped(std::nullopt);
      break;
    }
    if (reply.action == MockReply::Action::kCloseMidAnswer) {
      // Example: a 10-byte body goes out with Content-Length: 10 but only its first 5 bytes.
      SendAll(fd, ReplyHead(reply, true) + reply.body.substr(0, reply.body.size() / 2));
      break;
    }
    // Stops on a failed send or after a closing answer; otherwise waits for the next request on
    // the same connection.
    if (!SendAll(fd, ReplyHead(reply, closing) + reply.body) || closing) break;
  }
}

// Runs on the acceptor thread until Stop. self is passed in so each connection thread can hold its
// own reference to State.
void MockStore::State::Accept(const std::shared_ptr<State>& self) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Stop's shutdown of the listener makes accept4 fail; the stopping check under the lock then
    // ends the loop.
    if (fd < 0) {
      const int error = errno;
      std::unique_lock<std::mutex> guard(lock);
      if (stopping) return;
      // Out of descriptors or memory: wait a little for connections to end.
      if (error != EINTR && error != ECONNABORTED) {
        changed.wait_for(guard, std::chrono::milliseconds(10), [this] { return stopping; });
      }
      continue;
    }
    // TCP_NODELAY sends each small reply at once instead of holding it to coalesce writes.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      // Checked again under the lock: Stop may have run after accept4 returned, and its shutdown
      // loop reaches only fds already in connections.
      const std::lock_guard<std::mutex> guard(lock);
      if (stopping) {
        ::close(fd);
        return;
      }
      connections.insert(fd);
      ++connection_threads;
    }
    // Erases the fd from connections before closing it, so Stop never shuts down a descriptor
    // number that may already belong to a new socket. The count drops only after the close.
    auto finish = [self, fd] {
      {
        const std::lock_guard<std::mutex> guard(self->lock);
        self->connections.erase(fd);
      }
      ::close(fd);
      {
        const std::lock_guard<std::mutex> guard(self->lock);
        --self->connection_threads;
      }
      self->changed.notify_all();
    };
    // The thread gets its own copies of self and finish, so State stays alive for as long as the
    // thread runs.
    const std::string failure = StartDetachedThread(
        [self, fd, finish] {
          self->Serve(fd);
          finish();
        },
        options.stack_size);
    // A non-empty result is taken as no thread started; finish undoes the bookkeeping here and
    // accepting goes on.
    if (!failure.empty()) finish();
  }
}

// ListenOnLoopback throws before the acceptor starts, so a failed constructor leaves no thread
// behind.
MockStore::MockStore(MockHandler handler, MockStoreOptions options) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->options = options;
  const auto [listener, port] = ListenOnLoopback(options.port, SOMAXCONN);
  state_->listener = listener;
  port_ = port;
  // The lambda keeps its own copy of state_ for the acceptor's lifetime.
  state_->acceptor = std::thread([state = state_] { state->Accept(state); });
}

// After an explicit Stop this second call finds the listener closed, no connections, no joinable
// acceptor and a zero count, and returns at once.
MockStore::~MockStore() { Stop(); }

std::string MockStore::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/Storews/StoreSrv.asmx";
}

void MockStore::SetHandler(MockHandler handler) {
  const std::lock_guard<std::mutex> guard(state_->lock);
  state_->handler = std::move(handler);
}

std::vector<RecordedRequest> MockStore::Requests() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests;
}

std::size_t MockStore::RequestCount() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->request_count;
}

bool MockStore::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  // changed also fires for ended connections and Stop, so the predicate checks the count again on
  // each wake.
  return state_->changed.wait_for(guard, timeout, [&] { return state_->request_count >= count; });
}

std::size_t MockStore::OpenConnections() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->connections.size();
}

// Order matters: shutdown, not close, wakes blocked accept4 and recv while the descriptors stay
// valid. Joining the acceptor first means no connection can be added, and only then is the
// listener closed and the connection threads awaited.
void MockStore::Stop() {
  {
    const std::lock_guard<std::mutex> guard(state_->lock);
    state_->stopping = true;
    if (state_->listener >= 0) ::shutdown(state_->listener, SHUT_RDWR);
    for (const int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
  }
  state_->changed.notify_all();
  if (state_->acceptor.joinable()) state_->acceptor.join();
  std::unique_lock<std::mutex> guard(state_->lock);
  // exchange marks the listener closed so a second Stop skips it.
  if (state_->listener >= 0) ::close(std::exchange(state_->listener, -1));
  // finish notifies changed after each decrement, which wakes this wait.
  state_->changed.wait(guard, [this] { return state_->connection_threads == 0; });
}

// Binds port 0 without listening and closes at once; the port is free only until something else
// takes it.
std::uint16_t UnusedLoopbackPort() {
  const auto [fd, port] = ListenOnLoopback(0, 0);
  ::close(fd);
  return port;
}
