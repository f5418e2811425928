// The host's error report on Windows: one error entry in the Application
// event log (RegisterEventSourceA, ReportEventA with error type, category 0,
// event id 0 and the one text), under the service's name as source.
#include "host/error_report.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/file_system.h"

namespace {

std::mutex& ReportMutex() {
  static std::mutex m;
  return m;
}

HostErrorHook& Hook() {
  static HostErrorHook hook;
  return hook;
}

std::atomic<bool> to_stderr{false};

void ReportToEventLog(const std::string& source, const std::string& text) {
  HANDLE log = ::RegisterEventSourceA(nullptr, source.c_str());
  if (log == nullptr) return;
  const char* strings[] = {text.c_str()};
  ::ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(log);
}

}  // namespace

void ReportHostError(std::string_view source, std::string_view text) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  if (Hook()) {
    Hook()(source, text);
    return;
  }
  const std::string name(source);
  const std::string message(text);
  ReportToEventLog(name, message);
  if (to_stderr.load()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
    std::fflush(stderr);
  }
}

void SetHostErrorsToStderr(bool on) { to_stderr.store(on); }

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  const std::size_t at = path.find_last_of("\\/:");
  std::string name = at == std::string::npos ? path : path.substr(at + 1);
  return name.empty() ? std::string("velstoresvc.exe") : name;
}

void SetHostErrorHookForTesting(HostErrorHook hook) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  Hook() = std::move(hook);
}
