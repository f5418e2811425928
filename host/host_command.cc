/*
 * Reads the process arguments into a HostCommand. SILENT is read on its own, and the first of
 * INSTALL, UNINSTALL and CONSOLE present, in that order of priority, picks the action; only
 * CONSOLE collects service names.
 */
#include "host/host_command.h"

#include "common/TextUtils.h"

namespace {

bool LooksLikeSwitch(std::string_view argument) {
  return !argument.empty() && (argument[0] == '/' || argument[0] == '-');
}

bool HasSwitch(const std::vector<std::string>& arguments, std::string_view word) {
  for (const std::string& argument : arguments) {
    if (IsSwitch(argument, word)) return true;
  }
  return false;
}

}  // namespace

bool IsSwitch(std::string_view argument, std::string_view word) {
  // The leading slash or hyphen is dropped before comparing, so "-console" and "/CONSOLE" both
  // match "CONSOLE".
  return LooksLikeSwitch(argument) && SameTextIgnoringCase(argument.substr(1), word);
}

HostCommand ParseHostCommand(const std::vector<std::string>& arguments) {
  HostCommand command;
  command.silent = HasSwitch(arguments, "SILENT");
  if (HasSwitch(arguments, "INSTALL")) {
    command.action = HostAction::kInstall;
  } else if (HasSwitch(arguments, "UNINSTALL")) {
    command.action = HostAction::kUninstall;
  } else if (HasSwitch(arguments, "CONSOLE")) {
    command.action = HostAction::kConsole;
    // Unknown switches are ignored, as everywhere else on the command line.
    for (const std::string& argument : arguments) {
      // Every argument that is not a switch becomes a name, wherever it stands among the switches.
      if (!LooksLikeSwitch(argument)) command.service_names.push_back(argument);
    }
  }
  return command;
}
