// velsvcctl: drives a service through the Windows service manager, for the
// end-to-end test under Wine (whose net.exe and sc.exe cannot pause).
//
//   velsvcctl start|stop|pause|continue|query NAME
//
// Sends the request (StartServiceA or ControlService), then waits up to 60 s
// for the state it leads to, printing the final state as "NAME: <code>".
// Exits with 0 when that state was reached.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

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

 private:
  SC_HANDLE handle_;
};

DWORD CurrentState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service, &status)) return 0;
  return status.dwCurrentState;
}

int Fail(const char* what) {
  std::fprintf(stderr, "velsvcctl: %s failed with error %lu\n", what, ::GetLastError());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velsvcctl start|stop|pause|continue|query NAME\n");
    return 2;
  }
  const std::string verb = argv[1];
  const char* name = argv[2];
  const ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Fail("OpenSCManagerA");
  const ScHandle service(::OpenServiceA(manager.get(), name, SERVICE_ALL_ACCESS));
  if (service.get() == nullptr) return Fail("OpenServiceA");

  DWORD wanted = 0;
  SERVICE_STATUS status{};
  if (verb == "start") {
    wanted = SERVICE_RUNNING;
    if (!::StartServiceA(service.get(), 0, nullptr)) return Fail("StartServiceA");
  } else if (verb == "stop" || verb == "pause" || verb == "continue") {
    const DWORD code = verb == "stop"    ? SERVICE_CONTROL_STOP
                       : verb == "pause" ? SERVICE_CONTROL_PAUSE
                                         : SERVICE_CONTROL_CONTINUE;
    wanted = verb == "stop" ? SERVICE_STOPPED : verb == "pause" ? SERVICE_PAUSED : SERVICE_RUNNING;
    if (!::ControlService(service.get(), code, &status)) return Fail("ControlService");
  } else if (verb != "query") {
    std::fprintf(stderr, "velsvcctl: unknown request %s\n", verb.c_str());
    return 2;
  }

  DWORD state = CurrentState(service.get());
  for (int i = 0; wanted != 0 && state != wanted && i < 600; ++i) {
    ::Sleep(100);
    state = CurrentState(service.get());
  }
  std::printf("%s: %lu\n", name, state);
  return wanted == 0 || state == wanted ? 0 : 1;
}
