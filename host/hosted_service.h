// A service object of the host. A service class derives from it, passes its
// definition and binds its handlers; the host runs it on a service thread of
// its own and turns control requests into handler calls on that thread.
#ifndef VELSTORE_HOST_HOSTED_SERVICE_H_
#define VELSTORE_HOST_HOSTED_SERVICE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/service_definition.h"

class ServiceHost;

class HostedService {
 public:
  explicit HostedService(ServiceDefinition definition);
  virtual ~HostedService();
  HostedService(const HostedService&) = delete;
  HostedService& operator=(const HostedService&) = delete;

  const ServiceDefinition& Definition() const { return definition_; }
  const std::string& Name() const { return definition_.name; }

  // False until a stop or shutdown request has been handled for the current
  // run of the service; false while the service has no thread.
  bool Terminated() const { return terminated_.load(); }

  // Handles, on the calling service thread and in arrival order, every
  // control request queued for this service, then returns. While the service
  // is paused its thread waits here for the next request.
  void ProcessPendingRequests();

  ServiceState State() const { return state_.load(); }
  ServiceStatus Status() const;

  // True from a start until the service thread has ended.
  bool Live() const;

 protected:
  void BindHandlers(ServiceHandlers handlers) { handlers_ = std::move(handlers); }

 private:
  friend class ServiceHost;

  // Host side: queue a control code (the control entry), start and join the
  // service thread.
  bool QueueControl(int code);
  bool BeginRun(ServiceHost& host);
  void JoinThread();

  void RunServiceThread();
  void WaitForControlRequests();
  std::optional<int> NextRequest(bool wait);
  void HandleControl(int code);
  void SetState(ServiceState state);
  void ReportStatusAgain();
  // Runs one handler; a failure escaping it is reported as "Service failed
  // on <event>: <text>" (or `custom_code` in the custom-message form).
  bool Guarded(std::string_view event, const std::function<void()>& body,
               std::optional<int> custom_code = std::nullopt);

  const ServiceDefinition definition_;
  ServiceHandlers handlers_;
  ServiceHost* host_ = nullptr;

  std::atomic<ServiceState> state_{ServiceState::kStopped};
  std::atomic<bool> terminated_{false};

  mutable std::mutex mutex_;  // guards queue_, live_ and thread_
  std::condition_variable request_arrived_;
  std::deque<int> queue_;
  bool live_ = false;
  std::thread thread_;
};

#endif  // VELSTORE_HOST_HOSTED_SERVICE_H_
