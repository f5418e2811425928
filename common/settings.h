// The one process-wide settings record, filled from "velstore.inf" beside the
// executable while the service objects are created, read-only afterwards
// (except NameCounter, which response naming advances atomically).
#ifndef VELSTORE_COMMON_SETTINGS_H_
#define VELSTORE_COMMON_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kSettingsFileName = "velstore.inf";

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
  std::string LogFile;       // absolute path of the activity log once loaded
  std::atomic<int32_t> NameCounter{0};
};

extern SettingsRecord Settings;

// Reads the settings file ExeDir + "velstore.inf" into Settings, switching
// the log on first so that a missing file is reported; builds FunctionList
// on the first call only and restarts NameCounter at 1. Runs on the main
// thread before any other thread exists; never throws.
void LoadSettings();

// Test hooks. SetExeDirForTesting makes LoadSettings use `dir` (a delimiter
// is appended when missing) instead of the executable's directory; an empty
// `dir` restores the real one. ResetSettingsForTesting puts every field of
// Settings back to its start value (empty, off, 0, no function list).
void SetExeDirForTesting(std::string dir);
void ResetSettingsForTesting();

#endif  // VELSTORE_COMMON_SETTINGS_H_
