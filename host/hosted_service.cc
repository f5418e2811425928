/*
 * Runs one service's life on its own thread. BeginRun starts RunServiceThread, which calls the
 * start handler, then the execute handler or a built-in request loop, then drains queued requests
 * before reporting stopped. Codes from QueueControl wait in a mutex-guarded deque and are handled
 * one by one on the service thread by HandleControl. HandleControl passes through a pending state
 * and falls back to the previous state when a handler refuses or throws.
 */
#include "host/hosted_service.h"

#include <exception>
#include <string>

#include "host/error_report.h"
#include "host/service_host.h"

std::string_view ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped: return "stopped";
    case ServiceState::kStartPending: return "start pending";
    case ServiceState::kStopPending: return "stop pending";
    case ServiceState::kRunning: return "running";
    case ServiceState::kContinuePending: return "continue pending";
    case ServiceState::kPausePending: return "pause pending";
    case ServiceState::kPaused: return "paused";
  }
  return "unknown";
}

HostedService::HostedService(ServiceDefinition definition)
    : definition_(std::move(definition)) {}

HostedService::~HostedService() { JoinThread(); }

ServiceStatus HostedService::Status() const {
  ServiceStatus status;
  status.state = State();
  status.service_type = definition_.service_type;
  status.controls_accepted =
      status.state == ServiceState::kStartPending ? 0 : definition_.controls_accepted;
  status.wait_hint_ms = definition_.wait_hint_ms;
  status.exit_code = 0;
  return status;
}

bool HostedService::Live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

bool HostedService::QueueControl(int code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No thread reads the queue while the service is not live, so the code is refused and the
    // caller gets false.
    if (!live_) return false;
    queue_.push_back(code);
  }
  // Wakes a service thread that waits while paused.
  request_arrived_.notify_all();
  return true;
}

bool HostedService::BeginRun(ServiceHost& host) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (live_) return false;
  // The thread of an earlier run has ended; collect it before the next one.
  if (thread_.joinable()) thread_.join();
  host_ = &host;
  queue_.clear();
  terminated_ = false;
  live_ = true;
  // SetState reaches the host, which locks status_mutex_. WaitUntilAllStopped holds that lock
  // while calling Live, so holding mutex_ across SetState could deadlock.
  lock.unlock();
  SetState(ServiceState::kStartPending);
  lock.lock();
  try {
    thread_ = std::thread(&HostedService::RunServiceThread, this);
  } catch (const std::exception& e) {
    live_ = false;
    lock.unlock();
    ReportHostError(Name(), std::string("Service failed on start: ") + e.what());
    SetState(ServiceState::kStopped);
    return false;
  }
  return true;
}

void HostedService::JoinThread() {
  // The thread is moved out under the lock and joined after the lock is released, since the
  // service thread itself takes mutex_ before it ends.
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void HostedService::RunServiceThread() {
  SetState(ServiceState::kStartPending);
  bool started = true;
  const bool start_ok = Guarded("start", [&] {
    if (handlers_.on_start) handlers_.on_start(started);
  });
  // A start handler that throws or clears `started` skips the run and goes straight to stopped.
  if (start_ok && started) {
    SetState(ServiceState::kRunning);
    const bool execute_ok = Guarded("execute", [&] {
      if (handlers_.on_execute) {
        handlers_.on_execute();
      } else {
        WaitForControlRequests();
      }
    });
    // Requests still queued when the loop returns are handled before the stopped state; an execute
    // handler that throws skips them.
    if (execute_ok) ProcessPendingRequests();
  }
  SetState(ServiceState::kStopped);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_ = false;
  }
  // live_ is cleared before this call, so WaitUntilAllStopped, when woken, already sees this
  // service as ended.
  if (host_ != nullptr) host_->ServiceEnded();
}

// A service without a loop of its own just serves control requests until
// it is stopped.
void HostedService::WaitForControlRequests() {
  while (!Terminated()) {
    const std::optional<int> code = NextRequest(/*wait=*/true);
    if (code) HandleControl(*code);
  }
}

std::optional<int> HostedService::NextRequest(bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait) request_arrived_.wait(lock, [this] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  const int code = queue_.front();
  queue_.pop_front();
  return code;
}

void HostedService::ProcessPendingRequests() {
  for (;;) {
    // Paused, the thread stays here: it takes no further cycle until a
    // request moves the service out of the paused state.
    const bool paused = State() == ServiceState::kPaused;
    // While running this returns as soon as the queue is empty; while paused, NextRequest blocks
    // until the next code arrives.
    const std::optional<int> code = NextRequest(/*wait=*/paused);
    if (!code) return;
    HandleControl(*code);
  }
}

void HostedService::HandleControl(int code) {
  const ServiceState previous = State();
  switch (code) {
    case kControlStop: {
      SetState(ServiceState::kStopPending);
      bool stopped = true;
      const bool ok = Guarded("stop", [&] {
        if (handlers_.on_stop) handlers_.on_stop(stopped);
      });
      if (ok && stopped) {
        terminated_ = true;
      } else {
        // A refused or failed stop restores the state from before the request, e.g. a running
        // service stays running.
        SetState(previous);
      }
      return;
    }
    case kControlPause: {
      SetState(ServiceState::kPausePending);
      bool paused = true;
      const bool ok = Guarded("pause", [&] {
        if (handlers_.on_pause) handlers_.on_pause(paused);
      });
      SetState(ok && paused ? ServiceState::kPaused : previous);
      return;
    }
    case kControlContinue: {
      SetState(ServiceState::kContinuePending);
      bool continued = true;
      const bool ok = Guarded("continue", [&] {
        if (handlers_.on_continue) handlers_.on_continue(continued);
      });
      SetState(ok && continued ? ServiceState::kRunning : previous);
      return;
    }
    case kControlInterrogate:
      Guarded("interrogate", [&] { ReportStatusAgain(); });
      return;
    case kControlShutdown:
      SetState(ServiceState::kStopPending);
      Guarded("shutdown", [&] {
        if (handlers_.on_shutdown) handlers_.on_shutdown();
      });
      // Shutdown ends the run whatever its handler does, unlike stop, which a handler can refuse.
      terminated_ = true;
      return;
    default:
      Guarded("custom message", [&] {
        if (handlers_.on_custom_control) handlers_.on_custom_control(code);
      }, code);
      return;
  }
}

void HostedService::SetState(ServiceState state) {
  // The host is told of every call, even one that repeats the current state, as RunServiceThread
  // does with kStartPending.
  state_ = state;
  if (host_ != nullptr) host_->StatusChanged(*this);
}

void HostedService::ReportStatusAgain() {
  if (host_ != nullptr) host_->StatusChanged(*this);
}

bool HostedService::Guarded(std::string_view event, const std::function<void()>& body,
                            std::optional<int> custom_code) {
  std::string reason;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }
  // A custom code picks the other form, e.g. "Service failed in custom message(128): <reason>".
  if (custom_code) {
    ReportHostError(Name(), "Service failed in custom message(" +
                                std::to_string(*custom_code) + "): " + reason);
  } else {
    ReportHostError(Name(), "Service failed on " + std::string(event) + ": " + reason);
  }
  return false;
}
