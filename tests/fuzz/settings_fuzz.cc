// Loads arbitrary bytes as the settings file and checks what every other
// module relies on: both paths empty or ending in the delimiter, the URL
// trimmed, the log an absolute file path, the counter restarted, the function
// list built, and a second load (every start loads twice) giving the same
// record.
//
// The first input byte picks one line that is put in front of the rest, so
// that the activity log can never be written outside the scratch directory:
// an even byte puts "LOGGING=N" first (LOGDATAFILE is then fuzzed freely and
// nothing is logged), an odd one a LOGDATAFILE naming the scratch directory
// (the LOGGING flag is then fuzzed and its entries land there).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/function_list.h"
#include "common/settings.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// A directory of this process's own, removed when the process ends.
class ScratchExeDir {
 public:
  ScratchExeDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velstore-settings-fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern + "/";
  }
  ~ScratchExeDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

const ScratchExeDir& Scratch() {
  static const ScratchExeDir scratch;
  return scratch;
}

struct Snapshot {
  std::vector<std::string> lines;
  std::string url, lumora_host, response_path, request_path, log_file;
  bool acknowledge, keep, logging, log_soap;
  int32_t request_port, response_port;

  bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
  return {Settings.SettingsLines, Settings.ServiceURL,   Settings.LUMORAHOST,
          Settings.RESPONSEPATH,  Settings.REQUESTPATH,  Settings.LogFile,
          Settings.ACKNOWLEGEMESSAGES, Settings.KEEPDATAFILES, Settings.LOGGING,
          Settings.LOGSOAPREQUESTS, Settings.REQUESTPORT, Settings.RESPONSEPORT};
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool EmptyOrEndsInDelimiter(const std::string& path) {
  return path.empty() || (path.back() == '/' && !IsBlankOrControl(path.front()));
}

bool Trimmed(const std::string& text) {
  return text.empty() || (!IsBlankOrControl(text.front()) && !IsBlankOrControl(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = Scratch().path();
  std::string content = (data[0] & 1) != 0 ? "LOGDATAFILE=" + dir + "log/\r\n" : "LOGGING=N\r\n";
  content.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    // Removed first: replacing a file's content by truncation makes some
    // file systems flush it to disk, which would slow every run down.
    std::filesystem::remove(dir + "velstore.inf");
    std::ofstream out(dir + "velstore.inf", std::ios::binary);
    out << content;
    Require(out.good());
  }

  ResetSettingsForTesting();
  SetExeDirForTesting(dir);
  LoadSettings();
  const Snapshot first = Take();
  LoadSettings();
  Require(Take() == first);

  Require(Settings.ExeDir == dir);
  Require(Settings.FunctionList && Settings.FunctionList->size() == 25);
  Require(Settings.NameCounter == 1);
  Require(EmptyOrEndsInDelimiter(Settings.REQUESTPATH));
  Require(EmptyOrEndsInDelimiter(Settings.RESPONSEPATH));
  Require(Trimmed(Settings.ServiceURL));
  Require(!Settings.LogFile.empty() && Settings.LogFile.front() == '/' &&
          Settings.LogFile.back() != '/');
  if ((data[0] & 1) == 0) Require(!Settings.LOGGING);
  for (const std::string& line : Settings.SettingsLines) {
    Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }

  std::error_code ignored;
  std::filesystem::remove_all(dir + "log", ignored);
  return 0;
}
