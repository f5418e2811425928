// Installation and uninstallation of the process's services with the
// platform's service manager, one service after the other in creation
// order. Each failure is written to `err` as
//   Service "<display name>" failed to install with error: "<reason>"
// (uninstall likewise); when every service succeeded and `silent` is off,
// "Service installed successfully" (or "uninstalled") goes to `out`.
// Platform implementation in service_install_posix.cc.
#ifndef VELSTORE_HOST_SERVICE_INSTALL_H_
#define VELSTORE_HOST_SERVICE_INSTALL_H_

#include <ostream>
#include <vector>

class HostedService;

// True when every service was installed.
bool InstallServices(const std::vector<HostedService*>& services, bool silent,
                     std::ostream& out, std::ostream& err);
// True when every service was uninstalled.
bool UninstallServices(const std::vector<HostedService*>& services, bool silent,
                       std::ostream& out, std::ostream& err);

#endif  // VELSTORE_HOST_SERVICE_INSTALL_H_
