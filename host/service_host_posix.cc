// The host on Linux. systemd is the service manager: the process counts as
// started by it when NOTIFY_SOCKET is set, and then runs every service.
// CONSOLE runs the same dispatch in the foreground. Control requests come
// from signals, read on the dispatcher thread.
#include "host/service_host.h"

#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/error_report.h"
#include "host/service_install.h"
#include "host/signal_dispatcher_posix.h"
#include "host/systemd_notify_posix.h"

namespace {

constexpr char kNoServiceManager[] =
    "The service process could not connect to the service manager: NOTIFY_SOCKET is "
    "not set. Start it through systemd, or with /CONSOLE to run it in the foreground.";

// Every store call in flight holds descriptors of its own (its connection,
// the HTTP library's wake-up pair, the files it writes), thousands of them in
// a burst. The soft limit a service or a shell starts with is often 1024, and
// past it calls fail, response files cannot be created and log entries are
// dropped, so requests go unanswered: take all that the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

ServiceHost::ServiceHost(std::vector<std::string> arguments)
    : command_(ParseHostCommand(arguments)) {
  BlockControlSignals();
  // Only where services run; systemctl, started for an installation, gets
  // the limit it was given.
  if (command_.action == HostAction::kConsole || command_.action == HostAction::kDispatch) {
    RaiseDescriptorLimit();
  }
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if (notify != nullptr) notify_socket_ = notify;
  // Under systemd standard error ends up in the journal beside syslog;
  // everywhere else a person is watching the terminal.
  SetHostErrorsToStderr(command_.action != HostAction::kDispatch || notify_socket_.empty());
}

ServiceHost::~ServiceHost() { StopAndJoinAll(); }

int ServiceHost::Run() {
  switch (command_.action) {
    case HostAction::kInstall:
      return InstallServices(services_, command_.silent, std::cout, std::cerr) ? 0 : 1;
    case HostAction::kUninstall:
      return UninstallServices(services_, command_.silent, std::cout, std::cerr) ? 0 : 1;
    case HostAction::kConsole:
      return DispatchFromCommandLine();
    case HostAction::kDispatch:
      break;
  }
  if (notify_socket_.empty()) {
    ReportHostError(ExecutableFileName(), kNoServiceManager);
    return 1;
  }
  return Dispatch(services_);
}

int ServiceHost::DispatchFromCommandLine() {
  if (command_.service_names.empty()) return Dispatch(services_);
  std::vector<HostedService*> to_start;
  for (const std::string& name : command_.service_names) {
    HostedService* service = FindService(name);
    if (service == nullptr) {
      ReportHostError(ExecutableFileName(),
                      "The service \"" + name + "\" does not exist in this process.");
      return 1;
    }
    bool named_twice = false;
    for (const HostedService* other : to_start) named_twice = named_twice || other == service;
    if (!named_twice) to_start.push_back(service);
  }
  return Dispatch(to_start);
}

int ServiceHost::Dispatch(const std::vector<HostedService*>& to_start) {
  std::shared_ptr<ManagerNotifier> notifier;
  if (!notify_socket_.empty()) {
    notifier = std::make_shared<ManagerNotifier>(
        notify_socket_, std::vector<const HostedService*>(to_start.begin(), to_start.end()));
    SetStatusListener([notifier](const HostedService& service, const ServiceStatus& status) {
      notifier->StatusChanged(service, status);
    });
  }

  for (HostedService* service : to_start) StartService(service->Name());

  int exit_status = 0;
  {
    // Started after the services, so a signal that arrived early finds them
    // and is not lost: until then it waits, blocked, for the signalfd.
    SignalDispatcher dispatcher(*this);
    if (!dispatcher.Failure().empty()) {
      ReportHostError(ExecutableFileName(),
                      "Control signals cannot be received: " + dispatcher.Failure());
      for (HostedService* service : to_start) SendControl(service->Name(), kControlStop);
      exit_status = 1;
    }
    if (notifier) {
      const auto started = [&to_start] {
        for (const HostedService* service : to_start) {
          if (service->State() == ServiceState::kStartPending) return false;
        }
        return true;
      };
      while (!WaitForStatus(started, std::chrono::hours(1))) {
      }
      notifier->Ready();
    }
    WaitUntilAllStopped();
  }
  if (notifier) notifier->Stopping();
  for (HostedService* service : to_start) service->JoinThread();
  SetStatusListener(nullptr);
  return exit_status;
}
