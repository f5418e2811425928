#include "common/response_files.h"

#include <cstdio>
#include <exception>
#include <limits>

#include "common/TextUtils.h"
#include "common/activity_log.h"
#include "common/file_system.h"
#include "common/framing.h"
#include "common/path_rules.h"
#include "common/settings.h"

namespace {

constexpr std::size_t kControlPrefixLength = 100;
constexpr std::string_view kControlDirName = "control";

// Takes the current counter value and advances it in one atomic step, so
// concurrent callers never share a number.
int32_t TakeNameNumber() {
  int32_t value = Settings.NameCounter.load();
  for (;;) {
    const int32_t next =
        value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
    if (Settings.NameCounter.compare_exchange_weak(value, next)) return value;
  }
}

}  // namespace

std::string FormatNameTimeStamp(const LocalDateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d%03d", t.year % 100,
                t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

std::string MakeUniqueName() {
  const std::string stamp = FormatNameTimeStamp(LocalNow());
  return stamp + std::to_string(TakeNameNumber());
}

std::string ResponseBody(std::string_view framed) {
  const char frame_bytes[] = {kFrameStart, kFrameEnd};
  return LinesToText(
      TextToLines(RemoveChars(framed, std::string_view(frame_bytes, 2))));
}

std::string ResponseName(std::string_view body) {
  std::string id = TextBefore(body, std::string_view(&kFieldSeparator, 1));
  if (id.empty() || id.find_first_of("\\/:") != std::string::npos) {
    id = MakeUniqueName() + ".UKQ";
  }
  id.back() = 'R';
  return id;
}

std::string ControlText(std::string_view body) {
  const std::string_view head = body.substr(0, kControlPrefixLength);
  return LinesToText(TextToLines(std::string(head) + "...."));
}

void WriteResponseFile(std::string_view framed) {
  const std::string response_path = Settings.RESPONSEPATH;
  if (response_path.empty()) return;

  std::string body;
  std::string name;
  try {
    body = ResponseBody(framed);
    name = ResponseName(body);
  } catch (const std::exception& e) {
    Log("Response write error: " + std::string(e.what()));
    return;
  }

  // A missing directory is reported, then made again so that no answer is
  // lost.
  if (!DirectoryExists(response_path)) {
    Log("Response path \"" + response_path + "\" does not exist.");
    ForceDirectories(response_path);
  }
  try {
    // On disk before its control file is even created: an announced
    // response keeps its content through a power failure.
    WriteFileReplacing(response_path + name, body, FileFlush::kToDisk);
  } catch (const std::exception& e) {
    // Never announce a response that is not there.
    Log("Response write error: " + std::string(e.what()));
    return;
  }

  try {
    const std::string control_dir = response_path + std::string(kControlDirName);
    if (!DirectoryExists(control_dir)) ForceDirectories(control_dir);
    if (DirectoryExists(control_dir)) {
      // The control file only announces the response and previews it; a
      // second flush per answer would cost as much again (disk write and
      // cache flush) for nothing but that preview, which a power failure may
      // therefore leave empty.
      WriteFileReplacing(WithTrailingDelimiter(control_dir) + name,
                         ControlText(body), FileFlush::kNone);
    } else {
      Log("Response path control could not be created for \r\n\"" +
          control_dir + "\"");
    }
  } catch (const std::exception& e) {
    Log("Response control write error: " + std::string(e.what()));
  }
}
