// The host's error report: failures that escape a service's handlers, and
// failures of the host itself, go to the system's log under the service's
// name (or the executable's file name when they belong to no service).
// Platform implementation in error_report_posix.cc (syslog).
#ifndef VELSTORE_HOST_ERROR_REPORT_H_
#define VELSTORE_HOST_ERROR_REPORT_H_

#include <functional>
#include <string>
#include <string_view>

// One error entry under `source`.
void ReportHostError(std::string_view source, std::string_view text);

// Also writes every report to standard error, as "<source>: <text>" (when a
// person runs the process rather than the service manager).
void SetHostErrorsToStderr(bool on);

// The file name of the running executable, the source of reports that belong
// to no service.
std::string ExecutableFileName();

// Lets tests receive the reports instead of the system's log and standard
// error; an empty function restores the normal destinations.
using HostErrorHook = std::function<void(std::string_view source, std::string_view text)>;
void SetHostErrorHookForTesting(HostErrorHook hook);

#endif  // VELSTORE_HOST_ERROR_REPORT_H_
