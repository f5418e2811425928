// The service host: creates the process's service objects, installs or
// uninstalls them, or dispatches them (runs each started service on a
// service thread of its own until every one has stopped), as the command
// line says. The platform part (service manager, signals, installation) is
// in service_host_posix.cc.
//
// Use: construct the host first (before any thread exists), create the
// service objects in their order, then Run.
#ifndef VELSTORE_HOST_SERVICE_HOST_H_
#define VELSTORE_HOST_SERVICE_HOST_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_command.h"
#include "host/hosted_service.h"

class ServiceHost {
 public:
  // Initialises the host for the arguments after the program name. On POSIX
  // this blocks the control signals in the calling thread, so every thread
  // created later inherits the mask and only the dispatcher receives them.
  explicit ServiceHost(std::vector<std::string> arguments);
  // Stops every service that still runs and waits for its thread.
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  const HostCommand& Command() const { return command_; }
  bool ConsoleMode() const { return command_.action == HostAction::kConsole; }

  // Builds the object, stores it in its reference, then runs its create
  // handler on the calling thread. A failure escaping the handler goes to
  // the error report; the object exists all the same.
  template <class T>
  T& CreateServiceObject(std::unique_ptr<T>& reference) {
    reference = std::make_unique<T>();
    Register(*reference);
    RunCreateHandler(*reference);
    return *reference;
  }

  // Installs, uninstalls or dispatches; returns the process's exit status.
  int Run();

  // The services in creation order.
  const std::vector<HostedService*>& Services() const { return services_; }
  // The service whose name equals `name` ignoring letter case.
  HostedService* FindService(std::string_view name) const;

  // Starts a service on a new service thread, as the service manager does.
  // False when there is no such service or it is still running.
  bool StartService(std::string_view name);
  // The control entry: queues `code` for the service's thread and wakes it
  // when paused. False when the service has no thread.
  bool SendControl(std::string_view name, int code);

  // Waits until no service thread is running.
  void WaitUntilAllStopped();
  // Waits until `done` holds; it is re-tested after every status change.
  // False on timeout.
  bool WaitForStatus(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Receives every status report (status changes and interrogations), on the
  // thread that makes it. Set it before any service starts.
  using StatusListener = std::function<void(const HostedService&, const ServiceStatus&)>;
  void SetStatusListener(StatusListener listener) { status_listener_ = std::move(listener); }

 private:
  friend class HostedService;

  void Register(HostedService& service);
  void RunCreateHandler(HostedService& service);
  void StatusChanged(const HostedService& service);
  void ServiceEnded();
  void StopAndJoinAll();

  // Platform parts.
  int Dispatch(const std::vector<HostedService*>& to_start);
  int DispatchFromCommandLine();

  HostCommand command_;
  std::vector<HostedService*> services_;
  StatusListener status_listener_;
  std::string notify_socket_;  // the service manager's address, if any

  std::mutex status_mutex_;
  std::condition_variable status_changed_;
};

#endif  // VELSTORE_HOST_SERVICE_HOST_H_
