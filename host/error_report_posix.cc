/*
 * Sends host error reports to syslog, with the source as the identity, or to a test hook instead.
 * One mutex orders the reports, the hook changes and the optional copy on standard error.
 */
#include "host/error_report.h"

#include <syslog.h>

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

}  // namespace

void ReportHostError(std::string_view source, std::string_view text) {
  // One lock for the hook, the syslog identity and standard error: openlog
  // keeps the identity pointer, so reports from two threads must not mix.
  std::lock_guard<std::mutex> lock(ReportMutex());
  if (Hook()) {
    Hook()(source, text);
    return;
  }
  // These copies give openlog and syslog NUL-terminated strings, which a string_view need not be.
  const std::string ident(source);
  const std::string message(text);
  ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(LOG_ERR, "%s", message.c_str());
  ::closelog();
  if (to_stderr.load()) {
    std::fprintf(stderr, "%s: %s\n", ident.c_str(), message.c_str());
    std::fflush(stderr);
  }
}

void SetHostErrorsToStderr(bool on) { to_stderr.store(on); }

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // An empty path or one ending in a slash yields an empty name, so the fixed name is used
  // instead.
  return name.empty() ? std::string("velstoresvc") : name;
}

void SetHostErrorHookForTesting(HostErrorHook hook) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  Hook() = std::move(hook);
}
