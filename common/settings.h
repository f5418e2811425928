// The one process-wide settings record, filled from "velstore.inf" beside the
// executable while the service objects are created, read-only afterwards
// (except NameCounter, which response naming advances atomically).
#ifndef VELSTORE_COMMON_SETTINGS_H_
#define VELSTORE_COMMON_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SettingsRecord {
  std::string ExeDir;  // directory of the executable, ending in a delimiter
  std::vector<std::string> SettingsLines;
  // The built-in store functions as name=value lines; absent until the first
  // LoadSettings.
  std::optional<std::vector<std::string>> FunctionList;
  std::string ServiceURL;
  bool ACKNOWLEGEMESSAGES = false;
  bool KEEPDATAFILES = false;
  bool LOGGING = false;
  bool LOGSOAPREQUESTS = false;
  std::string LUMORAHOST;
  int32_t REQUESTPORT = 0;
  int32_t RESPONSEPORT = 0;
  std::string RESPONSEPATH;  // empty or ending in a delimiter
  std::string REQUESTPATH;   // empty or ending in a delimiter
  std::string LogFile;
  std::atomic<int32_t> NameCounter{0};
};

extern SettingsRecord Settings;

// Reads the settings file; never throws.
void LoadSettings();

#endif  // VELSTORE_COMMON_SETTINGS_H_
