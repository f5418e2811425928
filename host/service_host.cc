/*
 * Keeps the registered services and passes starts and control codes to them by name. StatusChanged
 * and ServiceEnded wake the threads waiting on status_changed_, which re-test their conditions
 * under status_mutex_.
 */
#include "host/service_host.h"

#include <exception>

#include "common/TextUtils.h"
#include "host/error_report.h"

void ServiceHost::Register(HostedService& service) { services_.push_back(&service); }

void ServiceHost::RunCreateHandler(HostedService& service) {
  if (!service.handlers_.on_create) return;
  try {
    service.handlers_.on_create();
  } catch (const std::exception& e) {
    ReportHostError(service.Name(), e.what());
  } catch (...) {
    ReportHostError(service.Name(), "unknown error");
  }
}

HostedService* ServiceHost::FindService(std::string_view name) const {
  for (HostedService* service : services_) {
    if (SameTextIgnoringCase(service->Name(), name)) return service;
  }
  // An unknown name gives null, which StartService and SendControl turn into false.
  return nullptr;
}

bool ServiceHost::StartService(std::string_view name) {
  HostedService* service = FindService(name);
  return service != nullptr && service->BeginRun(*this);
}

bool ServiceHost::SendControl(std::string_view name, int code) {
  HostedService* service = FindService(name);
  return service != nullptr && service->QueueControl(code);
}

void ServiceHost::StatusChanged(const HostedService& service) {
  // The report comes first, so whoever waits for a status finds it reported.
  if (status_listener_) status_listener_(service, service.Status());
  {
    // Taking status_mutex_ between the change and the notify means a waiter that has just tested
    // its condition is already waiting, so it cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(status_mutex_);
  }
  status_changed_.notify_all();
}

void ServiceHost::ServiceEnded() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
  }
  status_changed_.notify_all();
}

bool ServiceHost::WaitForStatus(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(status_mutex_);
  // wait_for re-tests `done` after each wake-up and returns its last value, false when the timeout
  // passes with it still false.
  return status_changed_.wait_for(lock, timeout, done);
}

void ServiceHost::WaitUntilAllStopped() {
  std::unique_lock<std::mutex> lock(status_mutex_);
  status_changed_.wait(lock, [this] {
    for (const HostedService* service : services_) {
      if (service->Live()) return false;
    }
    return true;
  });
}

void ServiceHost::StopAndJoinAll() {
  // Every stop is queued before any join, so the services stop side by side rather than one after
  // another.
  for (HostedService* service : services_) service->QueueControl(kControlStop);
  for (HostedService* service : services_) service->JoinThread();
}
