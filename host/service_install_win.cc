// Installation with the Windows service control manager: one entry per
// service, in creation order, each a share-process service started
// automatically under the local system account, with no dependencies.
#include "host/service_install.h"

#include <windows.h>

#include <string>

#include "common/file_system.h"
#include "common/system_error_text_win.h"
#include "host/error_report.h"
#include "host/hosted_service.h"

namespace {

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// The executable path as registered: quoted, so that a path with blanks can
// never be read as a shorter program path followed by arguments.
std::string RegisteredCommand() { return "\"" + ExecutablePath() + "\""; }

// An empty dependency list: the double NUL that ends a list with no entry.
constexpr char kNoDependencies[] = "\0";

// Empty on success; otherwise the system's text of the failure.
std::string CreateEntry(SC_HANDLE manager, const ServiceDefinition& definition,
                        const std::string& command) {
  const ScHandle service(::CreateServiceA(
      manager, definition.name.c_str(), definition.display_name.c_str(), SERVICE_ALL_ACCESS,
      definition.service_type, definition.start_type, definition.error_control, command.c_str(),
      nullptr, nullptr, kNoDependencies, nullptr, ""));
  return service ? std::string() : SystemErrorText(::GetLastError());
}

std::string DeleteEntry(SC_HANDLE manager, const ServiceDefinition& definition) {
  const ScHandle service(::OpenServiceA(manager, definition.name.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return SystemErrorText(::GetLastError());
  if (!::DeleteService(service.get())) return SystemErrorText(::GetLastError());
  return {};
}

template <typename Step>
bool ForEachService(const std::vector<HostedService*>& services, bool silent, const char* verb,
                    const char* success, std::ostream& out, std::ostream& err, Step step) {
  const ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    ReportHostError(ExecutableFileName(), "The service manager could not be opened: " +
                                              SystemErrorText(::GetLastError()));
    return false;
  }
  bool all = true;
  for (const HostedService* service : services) {
    const std::string failure = step(manager.get(), service->Definition());
    if (!failure.empty()) {
      all = false;
      err << "Service \"" << service->Definition().display_name << "\" failed to " << verb
          << " with error: \"" << failure << "\"\n";
    }
  }
  err.flush();
  if (all && !silent) {
    out << success << "\n";
    out.flush();
  }
  return all;
}

}  // namespace

bool InstallServices(const std::vector<HostedService*>& services, bool silent,
                     std::ostream& out, std::ostream& err) {
  const std::string command = RegisteredCommand();
  return ForEachService(services, silent, "install", "Service installed successfully", out, err,
                        [&command](SC_HANDLE manager, const ServiceDefinition& definition) {
                          return CreateEntry(manager, definition, command);
                        });
}

bool UninstallServices(const std::vector<HostedService*>& services, bool silent,
                       std::ostream& out, std::ostream& err) {
  return ForEachService(services, silent, "uninstall", "Service uninstalled successfully", out,
                        err, DeleteEntry);
}
