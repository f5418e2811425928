#include "common/settings.h"

#include "common/function_list.h"

SettingsRecord Settings;

// Interim loader: builds the function list only. The settings file reader
// replaces this.
void LoadSettings() {
  if (!Settings.FunctionList) Settings.FunctionList = BuildFunctionList();
  Settings.NameCounter = 1;
}
