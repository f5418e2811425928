// The command line of the process as the host reads it. A switch is an
// argument whose first character is a slash or a hyphen and whose remainder
// equals the switch word ignoring letter case (/install, -INSTALL).
#ifndef VELSTORE_HOST_HOST_COMMAND_H_
#define VELSTORE_HOST_HOST_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

enum class HostAction {
  kDispatch,   // no switch: expect to be started by the service manager
  kInstall,    // INSTALL (wins over UNINSTALL)
  kUninstall,  // UNINSTALL
  kConsole,    // CONSOLE: run the services in the foreground
};

struct HostCommand {
  HostAction action = HostAction::kDispatch;
  bool silent = false;  // SILENT: no closing success message
  // CONSOLE only: the arguments that are not switches, naming the services
  // to start (all of them when empty).
  std::vector<std::string> service_names;
};

bool IsSwitch(std::string_view argument, std::string_view word);

// Reads the arguments after the program name.
HostCommand ParseHostCommand(const std::vector<std::string>& arguments);

#endif  // VELSTORE_HOST_HOST_COMMAND_H_
