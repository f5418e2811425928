#include "common/settings.h"

#include <exception>

#include "common/TextUtils.h"
#include "common/activity_log.h"
#include "common/file_system.h"
#include "common/function_list.h"
#include "common/path_rules.h"

SettingsRecord Settings;

namespace {

std::string& ExeDirOverride() {
  static std::string dir;
  return dir;
}

// The directory of the executable with its final delimiter.
std::string ExeDirectory() {
  if (!ExeDirOverride().empty()) return WithTrailingDelimiter(ExeDirOverride());
  const std::string exe = ExecutablePath();
  const std::size_t at = exe.find_last_of(kDirectoryEnders);
  if (at == std::string::npos) return {};
  return exe.substr(0, at + 1);
}

// The value of the first line carrying `key`; empty when there is none.
std::string Value(std::string_view key) {
  return FindNameValue(Settings.SettingsLines, key).value_or("");
}

// The first character of the trimmed value, letters a to z upper-cased.
char FirstLetter(std::string_view key) {
  const std::string value = Trim(Value(key));
  if (value.empty()) return '\0';
  const char c = value.front();
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool FirstLetterIsOneOf(std::string_view key, char a, char b) {
  const char c = FirstLetter(key);
  return c != '\0' && (c == a || c == b);
}

// LOGDATAFILE as a full file path: a value without a file-name part gets the
// default name, and a relative path is taken from the executable's directory
// (the service's current directory is no place to look for a log).
std::string ResolveLogFile(const std::string& exe_dir) {
  std::string path = Trim(Value("LOGDATAFILE"));
  if (LacksFileNamePart(path)) {
    path = WithTrailingDelimiter(path.empty() ? exe_dir : path) +
           std::string(kDefaultLogFileName);
  }
  if (!IsAbsolutePath(path)) path = exe_dir + path;
  return path;
}

}  // namespace

void LoadSettings() {
  Settings.ExeDir = ExeDirectory();
  if (!Settings.FunctionList) Settings.FunctionList = BuildFunctionList();
  Settings.LOGGING = true;
  Settings.NameCounter = 1;

  // A file that cannot be read leaves the lines of an earlier load in force.
  const std::string settings_file =
      Settings.ExeDir + std::string(kSettingsFileName);
  try {
    Settings.SettingsLines = TextToLines(ReadWholeFile(settings_file));
  } catch (const std::exception&) {
    Log("Setup file \"" + settings_file + "\" is missing.");
  }

  Settings.ServiceURL = Trim(Value("ServiceURL"));
  Settings.ACKNOWLEGEMESSAGES = FirstLetterIsOneOf("ACKNOWLEGEMESSAGES", 'T', 'Y');
  Settings.KEEPDATAFILES = FirstLetterIsOneOf("KEEPDATAFILES", 'T', 'Y');
  if (FirstLetterIsOneOf("LOGGING", 'F', 'N')) Settings.LOGGING = false;
  Settings.LOGSOAPREQUESTS = FirstLetterIsOneOf("LOGSOAPREQUESTS", 'Y', 'T');
  Settings.LUMORAHOST = Value("LUMORAHOST");
  Settings.REQUESTPORT = ReadInt32(Value("REQUESTPORT"));
  Settings.RESPONSEPORT = ReadInt32(Value("RESPONSEPORT"));
  Settings.RESPONSEPATH = Trim(Value("RESPONSEPATH"));
  Settings.REQUESTPATH = Trim(Value("REQUESTPATH"));

  Settings.REQUESTPATH = WithTrailingDelimiter(Settings.REQUESTPATH);
  Settings.RESPONSEPATH = WithTrailingDelimiter(Settings.RESPONSEPATH);

  Settings.LogFile = ResolveLogFile(Settings.ExeDir);

  const std::optional<std::string> url = FindNameValue(Settings.SettingsLines, "ServiceURL");
  if (!url || url->empty()) Log("Default URL has not been specified!");
}

void SetExeDirForTesting(std::string dir) { ExeDirOverride() = std::move(dir); }

void ResetSettingsForTesting() {
  Settings.ExeDir.clear();
  Settings.SettingsLines.clear();
  Settings.FunctionList.reset();
  Settings.ServiceURL.clear();
  Settings.ACKNOWLEGEMESSAGES = false;
  Settings.KEEPDATAFILES = false;
  Settings.LOGGING = false;
  Settings.LOGSOAPREQUESTS = false;
  Settings.LUMORAHOST.clear();
  Settings.REQUESTPORT = 0;
  Settings.RESPONSEPORT = 0;
  Settings.RESPONSEPATH.clear();
  Settings.REQUESTPATH.clear();
  Settings.LogFile.clear();
  Settings.NameCounter = 0;
}
