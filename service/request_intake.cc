#include "service/request_intake.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/TextUtils.h"
#include "common/activity_log.h"
#include "common/directory_search.h"
#include "common/file_system.h"
#include "common/framing.h"
#include "common/function_list.h"
#include "common/path_rules.h"
#include "common/response_files.h"
#include "common/secret_mask.h"
#include "common/settings.h"
#include "store/velThread.h"

TVELMessage RequestMessage;
std::string LastRequestText;

namespace {

constexpr std::string_view kControlPattern = "*.??Q";

// Control files that could not be deleted, by name, with the stamp they had.
// Such a request has been handled once; it is skipped while the control file
// stays unchanged, so that it never reaches the store a second time.
std::map<std::string, FoundEntry>& Undeletable() {
  static std::map<std::string, FoundEntry> entries;
  return entries;
}

bool HandledAndUndeletable(const FoundEntry& entry) {
  const auto it = Undeletable().find(entry.name);
  return it != Undeletable().end() && it->second.SameStamp(entry);
}

// Drops remembered control files that are gone or have changed.
void ForgetVanished(const std::vector<FoundEntry>& found) {
  std::map<std::string, FoundEntry> still;
  for (const FoundEntry& entry : found) {
    if (HandledAndUndeletable(entry)) still.emplace(entry.name, entry);
  }
  Undeletable().swap(still);
}

// The request text: the data file's bytes up to the first NUL without any
// CR or LF. Empty when the file could not be loaded.
std::string LoadRequestText(const std::string& data_path, const std::string& name,
                            bool& loaded) {
  loaded = false;
  std::string content;
  try {
    content = ReadWholeFile(data_path);
    loaded = true;
  } catch (const std::exception&) {
    Log("InFile \"" + name + "\" could not be loaded.");
    return {};
  }
  std::string text;
  for (const std::string& line : TextToLines(content)) text += line;
  return text;
}

void HandleRequest(const FoundEntry& entry) {
  const std::string& name = entry.name;
  const std::string data_path = Settings.REQUESTPATH + name;
  const std::string control_path =
      Settings.REQUESTPATH + "control" + kPathDelimiter + name;

  bool loaded = false;
  const std::string text = LoadRequestText(data_path, name, loaded);

  if (!RemoveFile(control_path)) {
    Undeletable()[name] = entry;
    Log("Control file \"" + name +
        "\" could not be deleted; the request is handled once and the file is "
        "skipped while it stays unchanged.");
  }
  // A data file that exists but could not be read is kept for resubmission.
  if (loaded && !Settings.KEEPDATAFILES) RemoveFile(data_path);

  LastRequestText = text;
  try {
    ParseMessage(RequestMessage, text);
  } catch (const MessageParseError&) {
    // Answered under the request's own file name: what a failed parse left in
    // the id field is not reliable.
    const int code = text.empty() ? msMessageEmpty : msNoFunction;
    SendErrorResponse(name, code, StatusText(code));
    Log("Bad Message Received + " + MaskSecrets(text));
    return;
  }

  const int status = ValidateMessage(RequestMessage);
  if (status != msOK) {
    SendErrorResponse(RequestMessage.MessageID, status, StatusText(status));
    Log("Bad Message Received + " + MaskSecrets(text));
    return;
  }
  Log(RequestMessage.MessageID + " Received.");
  DispatchRequest();
}

}  // namespace

void PollRequests() {
  if (Settings.REQUESTPATH.empty()) return;
  const std::optional<std::vector<FoundEntry>> found =
      FindEntries(Settings.REQUESTPATH + "control", kControlPattern);
  // What could not be deleted is remembered until a search that worked no
  // longer shows it unchanged; a search that failed forgets nothing.
  if (!found) return;
  ForgetVanished(*found);
  for (const FoundEntry& entry : *found) {
    // The directory is the queue: what is not picked up now stays for a
    // later poll once workers have finished.
    if (WorkersInFlight() >= kMaxWorkersInFlight) break;
    if (HandledAndUndeletable(entry)) continue;
    HandleRequest(entry);
  }
}

void SendErrorResponse(const std::string& id, int code, std::string_view text) {
  std::string framed;
  framed += kFrameStart;
  framed += id;
  framed += kFieldSeparator;
  framed += std::to_string(code);
  framed += kFieldSeparator;
  framed += text;
  framed += kFrameEnd;
  WriteResponseFile(framed);
}

void LogAcknowledged(const std::string& text) {
  Log("ACKNOWLEDGED:>\"" + text + "\"");
}

void DispatchRequest() {
  LogAcknowledged(RequestMessage.MessageID + kFieldSeparator +
                  RequestMessage.FunctionName + kFieldSeparator + "OK");
  auto worker = std::make_unique<TVELThread>();
  CopyMessage(RequestMessage, worker->Message);
  TVELThread::Start(std::move(worker));
  Log("File Message Transmitted + " + MaskSecrets(LastRequestText));
}

void ResetRequestIntakeForTesting() { Undeletable().clear(); }
