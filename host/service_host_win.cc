// The host on Windows, over the service control manager. Without a switch
// the process hands its service table to StartServiceCtrlDispatcherA on a
// dispatcher thread of its own; the manager calls the service entry on a new
// thread for each service it starts, and each service's control entry only
// queues the code for the service's thread (waking it when paused). CONSOLE
// runs the same services in the foreground until Ctrl+C.
#include "host/service_host.h"

#include <windows.h>
// The host's own StartService, not the Windows macro for StartServiceA.
#undef StartService

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/system_error_text_win.h"
#include "host/error_report.h"
#include "host/service_install.h"

namespace {

// The host that dispatches; the service and control entries reach the
// service objects through it.
std::atomic<ServiceHost*> dispatching_host{nullptr};

// Control entries and status handles by the service's position in creation
// order. The manager's control entry takes no context, so each position has
// an entry routine of its own.
constexpr std::size_t kMaxServices = 8;

std::mutex& StatusHandleMutex() {
  static std::mutex m;
  return m;
}
std::array<SERVICE_STATUS_HANDLE, kMaxServices>& StatusHandles() {
  static std::array<SERVICE_STATUS_HANDLE, kMaxServices> handles{};
  return handles;
}
std::array<DWORD, kMaxServices>& CheckPoints() {
  static std::array<DWORD, kMaxServices> check_points{};
  return check_points;
}

std::size_t PositionOf(const ServiceHost& host, const HostedService& service) {
  const std::vector<HostedService*>& services = host.Services();
  for (std::size_t i = 0; i < services.size(); ++i) {
    if (services[i] == &service) return i;
  }
  return kMaxServices;
}

template <std::size_t Position>
void WINAPI ControlEntry(DWORD code) {
  ServiceHost* host = dispatching_host.load();
  if (host == nullptr || Position >= host->Services().size()) return;
  host->SendControl(host->Services()[Position]->Name(), static_cast<int>(code));
}

template <std::size_t... Positions>
constexpr std::array<LPHANDLER_FUNCTION, sizeof...(Positions)> MakeControlEntries(
    std::index_sequence<Positions...>) {
  return {&ControlEntry<Positions>...};
}
constexpr auto kControlEntries = MakeControlEntries(std::make_index_sequence<kMaxServices>());

// Reports one status to the manager; a rejected report goes to the error
// report and the service goes on.
void ReportStatus(const ServiceHost& host, const HostedService& service,
                  const ServiceStatus& status) {
  const std::size_t position = PositionOf(host, service);
  if (position >= kMaxServices) return;
  SERVICE_STATUS report{};
  {
    std::lock_guard<std::mutex> lock(StatusHandleMutex());
    if (StatusHandles()[position] == nullptr) return;
    const bool pending = status.state == ServiceState::kStartPending ||
                         status.state == ServiceState::kStopPending ||
                         status.state == ServiceState::kPausePending ||
                         status.state == ServiceState::kContinuePending;
    DWORD& check_point = CheckPoints()[position];
    check_point = pending ? check_point + 1 : 0;
    report.dwServiceType = status.service_type;
    report.dwCurrentState = static_cast<DWORD>(status.state);
    report.dwControlsAccepted = status.controls_accepted;
    report.dwWin32ExitCode = status.exit_code;
    report.dwServiceSpecificExitCode = 0;
    report.dwCheckPoint = check_point;
    report.dwWaitHint = status.wait_hint_ms;
    if (::SetServiceStatus(StatusHandles()[position], &report)) return;
  }
  ReportHostError(service.Name(), "The service status could not be reported: " +
                                      SystemErrorText(::GetLastError()));
}

// The service entry: runs on a thread the manager creates, once per start of
// a service, with the service's name as the first argument.
void WINAPI ServiceEntry(DWORD argc, LPSTR* argv) {
  ServiceHost* host = dispatching_host.load();
  if (host == nullptr || argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  HostedService* service = host->FindService(argv[0]);
  if (service == nullptr) return;
  const std::size_t position = PositionOf(*host, *service);
  if (position >= kMaxServices) return;

  const SERVICE_STATUS_HANDLE handle =
      ::RegisterServiceCtrlHandlerA(service->Name().c_str(), kControlEntries[position]);
  if (handle == nullptr) {
    ReportHostError(service->Name(), "The control entry could not be registered: " +
                                         SystemErrorText(::GetLastError()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(StatusHandleMutex());
    StatusHandles()[position] = handle;
    CheckPoints()[position] = 0;
  }
  // Start pending, the service thread, and stopped when it has ended.
  if (!host->StartService(service->Name())) return;
  while (!host->WaitForStatus([service] { return !service->Live(); }, std::chrono::hours(1))) {
  }
}

BOOL WINAPI ConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      ServiceHost* host = dispatching_host.load();
      if (host == nullptr) return FALSE;
      for (HostedService* service : host->Services()) {
        host->SendControl(service->Name(), event == CTRL_SHUTDOWN_EVENT ? kControlShutdown
                                                                        : kControlStop);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

ServiceHost::ServiceHost(std::vector<std::string> arguments)
    : command_(ParseHostCommand(arguments)) {
  // A person runs installation, uninstallation and the console mode; the
  // service manager runs the dispatch, where there is nobody to read them.
  SetHostErrorsToStderr(command_.action != HostAction::kDispatch);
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
  return Dispatch(services_);
}

int ServiceHost::DispatchFromCommandLine() {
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
  if (to_start.empty()) to_start = services_;

  dispatching_host.store(this);
  if (!::SetConsoleCtrlHandler(&ConsoleControl, TRUE)) {
    ReportHostError(ExecutableFileName(), "Console control events cannot be received: " +
                                              SystemErrorText(::GetLastError()));
    dispatching_host.store(nullptr);
    return 1;
  }
  for (HostedService* service : to_start) StartService(service->Name());
  WaitUntilAllStopped();
  ::SetConsoleCtrlHandler(&ConsoleControl, FALSE);
  dispatching_host.store(nullptr);
  for (HostedService* service : to_start) service->JoinThread();
  return 0;
}

int ServiceHost::Dispatch(const std::vector<HostedService*>& to_start) {
  if (to_start.size() > kMaxServices) {
    ReportHostError(ExecutableFileName(), "Too many services in one process.");
    return 1;
  }
  // The table of the process's services, closed by an empty entry. The
  // manager keeps the names while it runs.
  std::vector<std::string> names;
  for (const HostedService* service : to_start) names.push_back(service->Name());
  std::vector<SERVICE_TABLE_ENTRYA> table;
  for (std::string& name : names) table.push_back({name.data(), &ServiceEntry});
  table.push_back({nullptr, nullptr});

  dispatching_host.store(this);
  SetStatusListener([this](const HostedService& service, const ServiceStatus& status) {
    ReportStatus(*this, service, status);
  });

  DWORD failure = ERROR_SUCCESS;
  std::thread dispatcher([&table, &failure] {
    if (!::StartServiceCtrlDispatcherA(table.data())) failure = ::GetLastError();
  });
  dispatcher.join();

  for (HostedService* service : to_start) service->JoinThread();
  SetStatusListener(nullptr);
  dispatching_host.store(nullptr);
  if (failure != ERROR_SUCCESS) {
    // Most often a person started the program without a switch: tell them.
    if (failure == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) SetHostErrorsToStderr(true);
    ReportHostError(ExecutableFileName(), "The service process could not connect to the "
                                          "service manager: " + SystemErrorText(failure));
    return 1;
  }
  return 0;
}
