// mock_store: serves the store's SOAP contract on 127.0.0.1 for the demo and
// the benchmarks.
//
//   mock_store [--port N] [--mode MODE]
//
// --port N: the port to listen on; 0 (the default) picks a free one. The
// port is printed as the first line of standard output.
// --mode: how every operation is answered:
//   normal        the argument echoed as <OpResult> (the default)
//   fault         a SOAP fault with HTTP status 500
//   empty         an empty <OpResult/>
//   delay:MS      the normal answer after MS milliseconds
//   never         the connection is held open and never answered
//   close         the answer is cut off halfway and the connection closed
//   random[:SEED] a mix: mostly normal, some faults, empty results, delays
//                 and HTTP 503 pages
// Runs until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "store/soap_xml.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"

namespace {

bool ParseNumber(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

MockReply FaultFor(const RecordedRequest& request) {
  return SoapFaultReply("soap:Server", "The store could not carry out " + OperationOf(request) + " & gave up");
}

class RandomAnswers {
 public:
  explicit RandomAnswers(unsigned long seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

  MockReply operator()(const RecordedRequest& request) {
    unsigned pick = 0;
    unsigned delay = 0;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      pick = static_cast<unsigned>(random_() % 100);
      delay = static_cast<unsigned>(random_() % 500);
    }
    if (pick < 60) return EchoReply(request);
    if (pick < 70) return FaultFor(request);
    if (pick < 80) return EmptyResultReply(request);
    if (pick < 90) {
      MockReply reply = EchoReply(request);
      reply.delay = std::chrono::milliseconds(delay);
      return reply;
    }
    return RawReply(503, "Service Unavailable", "text/html", "<html><body>Store unavailable</body></html>");
  }

 private:
  std::mutex lock_;
  std::mt19937 random_;
};

std::optional<MockHandler> HandlerFor(std::string_view mode) {
  if (mode == "normal") return MockHandler(EchoReply);
  if (mode == "fault") return MockHandler(FaultFor);
  if (mode == "empty") return MockHandler(EmptyResultReply);
  if (mode == "never") {
    return MockHandler([](const RecordedRequest&) {
      MockReply reply;
      reply.action = MockReply::Action::kNeverAnswer;
      return reply;
    });
  }
  if (mode == "close") {
    return MockHandler([](const RecordedRequest& request) {
      MockReply reply = EchoReply(request);
      reply.action = MockReply::Action::kCloseMidAnswer;
      return reply;
    });
  }
  unsigned long number = 0;
  if (mode.substr(0, 6) == "delay:" && ParseNumber(mode.substr(6), number)) {
    const auto delay = std::chrono::milliseconds(number);
    return MockHandler([delay](const RecordedRequest& request) {
      MockReply reply = EchoReply(request);
      reply.delay = delay;
      return reply;
    });
  }
  if (mode == "random" || (mode.substr(0, 7) == "random:" && ParseNumber(mode.substr(7), number))) {
    auto answers = std::make_shared<RandomAnswers>(mode == "random" ? std::random_device()() : number);
    return MockHandler([answers](const RecordedRequest& request) { return (*answers)(request); });
  }
  return std::nullopt;
}

int Usage() {
  std::cerr << "usage: mock_store [--port N] [--mode normal|fault|empty|delay:MS|never|close|random[:SEED]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string mode = "normal";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string_view value = argv[++i];
    if (arg == "--port") {
      if (!ParseNumber(value, port) || port > 65535) return Usage();
    } else if (arg == "--mode") {
      mode = value;
    } else {
      return Usage();
    }
  }
  std::optional<MockHandler> handler = HandlerFor(mode);
  if (!handler) return Usage();

  // One descriptor per connection: take all the process may have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Every thread inherits the blocked signals; main takes them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  InitSoapXml();

  try {
    MockStoreOptions options;
    options.port = static_cast<std::uint16_t>(port);
    options.record = false;
    MockStore store(std::move(*handler), options);
    std::cout << store.port() << std::endl;
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    store.Stop();
  } catch (const std::exception& e) {
    std::cerr << "mock_store: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
