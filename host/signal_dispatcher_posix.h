// The dispatcher thread of the POSIX host: turns the control signals into
// control requests for the running services. Nothing is done in a signal
// handler; the signals stay blocked in every thread and are read from a
// signalfd on this one thread.
//
//   SIGTERM, SIGINT  stop every running service
//   SIGUSR1          pause every running service
//   SIGUSR2          continue every service paused by SIGUSR1
#ifndef VELSTORE_HOST_SIGNAL_DISPATCHER_POSIX_H_
#define VELSTORE_HOST_SIGNAL_DISPATCHER_POSIX_H_

#include <map>
#include <string>
#include <thread>

class HostedService;
class ServiceHost;

// Blocks the control signals in the calling thread; threads created
// afterwards inherit the mask. Call before any thread exists.
void BlockControlSignals();

class SignalDispatcher {
 public:
  explicit SignalDispatcher(ServiceHost& host);
  // Stops the dispatcher thread and waits for it.
  ~SignalDispatcher();
  SignalDispatcher(const SignalDispatcher&) = delete;
  SignalDispatcher& operator=(const SignalDispatcher&) = delete;

  // Empty when the thread runs; otherwise the system's reason.
  const std::string& Failure() const { return failure_; }

 private:
  enum class Requested { kRun, kPause, kStop };

  void Loop();
  void Dispatch(int signal);

  ServiceHost& host_;
  int signal_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::string failure_;
  std::thread thread_;
  // What the signals last asked of each service; a continue goes only to a
  // service paused by a signal, nothing but a stop after a stop.
  std::map<const HostedService*, Requested> requested_;
};

#endif  // VELSTORE_HOST_SIGNAL_DISPATCHER_POSIX_H_
