/*
 * Runs ParseHostCommand over a table of argument lists and checks the chosen action, the silent
 * flag and the service names for each. The table shows that switches match in any letter case and
 * must start with exactly one slash or hyphen. A switch must match the whole word: "/INSTALLED"
 * and "--install" fall back to dispatch. /SILENT sets only the flag and leaves the action alone.
 * Plain words become service names only when /CONSOLE is chosen, and an unknown switch such as
 * "-x" is left out of the names.
 */
#include "host/host_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostCommand, SwitchesSelectTheAction) {
  // One row of the table: the arguments and the action, flag and names expected from them.
  struct Case {
    std::vector<std::string> args;
    HostAction action;
    bool silent;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, HostAction::kDispatch, false, {}},
      {{"/INSTALL"}, HostAction::kInstall, false, {}},
      {{"/install"}, HostAction::kInstall, false, {}},
      {{"-Install"}, HostAction::kInstall, false, {}},
      {{"-INSTALL", "/SILENT"}, HostAction::kInstall, true, {}},
      {{"/UNINSTALL", "/INSTALL"}, HostAction::kInstall, false, {}},
      {{"/uninstall", "-silent"}, HostAction::kUninstall, true, {}},
      {{"/SILENT"}, HostAction::kDispatch, true, {}},
      {{"INSTALL"}, HostAction::kDispatch, false, {}},      // no leading slash or hyphen
      {{"--install"}, HostAction::kDispatch, false, {}},    // remainder is "-install"
      {{"/INSTALLED"}, HostAction::kDispatch, false, {}},
      {{"/console"}, HostAction::kConsole, false, {}},
      {{"-CONSOLE", "VelStoreReturn"}, HostAction::kConsole, false, {"VelStoreReturn"}},
      {{"VelStore", "/Console", "-x", "VelStoreReturn"},
       HostAction::kConsole, false, {"VelStore", "VelStoreReturn"}},
      {{"/console", "/install"}, HostAction::kInstall, false, {}},
      {{"VelStore"}, HostAction::kDispatch, false, {}},
  };
  for (const Case& c : cases) {
    // The label joins the arguments with a trailing space, so a failing row names its own argument
    // list; an empty list gives an empty label.
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const HostCommand command = ParseHostCommand(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.silent, c.silent);
    // Names are compared as a vector, so their order must match the order they had on the command
    // line.
    EXPECT_EQ(command.service_names, c.names);
  }
}

}  // namespace
