/*
 * Defines the return service. Its object binds create, start, execute and stop handlers to the
 * host. On creation it loads the settings and installs ResponseReceived as the process's result
 * sink, so every finished store call is logged and written out as a response file. Start logs
 * whether the response directory exists. The execute loop runs until Terminated, re-checking that
 * directory whenever more than kPathCheckIntervalDays have passed since LastPathCheck, then
 * sleeping 100 ms and processing pending requests.
 */
#include "service/velreturnform.h"

#include <chrono>
#include <thread>

#include "common/TextUtils.h"
#include "common/activity_log.h"
#include "common/file_system.h"
#include "common/framing.h"
#include "common/local_clock.h"
#include "common/response_files.h"
#include "common/result_sink.h"
#include "common/secret_mask.h"
#include "common/settings.h"
#include "service/service_banner.h"

std::unique_ptr<TVelStoreReturn> VelStoreReturn;
double LastPathCheck = 0;

ServiceDefinition ReturnServiceDefinition() {
  ServiceDefinition definition;
  definition.name = "VelStoreReturn";
  definition.display_name = "Tavric Lumora < VelStore Return";
  return definition;
}

// No pause, continue or shutdown handler: the host's own handling applies.
TVelStoreReturn::TVelStoreReturn() : HostedService(ReturnServiceDefinition()) {
  ServiceHandlers handlers;
  handlers.on_create = [this] { ServiceCreate(); };
  handlers.on_start = [this](bool& started) { ServiceStart(started); };
  handlers.on_execute = [this] { ServiceExecute(); };
  handlers.on_stop = [this](bool& stopped) { ServiceStop(stopped); };
  // The lambdas capture this, so the bound handlers refer to this object and are only valid while
  // it lives.
  BindHandlers(std::move(handlers));
}

void TVelStoreReturn::ServiceCreate() {
  LoadSettings();
  LastPathCheck = 0;
  Log(CreationBanner("Created New Instance of Return Service."));
  // The note appears only when a response port is set but no host is given.
  if (Settings.LUMORAHOST.empty() && Settings.RESPONSEPORT != 0) {
    Log("Note: the Return Server Host address has not been specified.");
  }
  // Assigning replaces any sink installed earlier, so a later instance's creation takes over the
  // results.
  ResultSink = [this](const std::string& framed) { ResponseReceived(framed); };
}

void TVelStoreReturn::ServiceStart(bool&) { CheckResponsePath(); }

void TVelStoreReturn::ServiceExecute() {
  while (!Terminated()) {
    const double now = LocalNowInDays();
    // The comparison is in days: with LastPathCheck at 100.0, a clock of 100.0003 is not yet due
    // (0.0003 < 0.0003472), but 100.0004 is.
    if (now - LastPathCheck > kPathCheckIntervalDays) {
      CheckResponsePath();
      LastPathCheck = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessPendingRequests();
  }
}

void TVelStoreReturn::ServiceStop(bool&) {}

void TVelStoreReturn::ResponseReceived(const std::string& framed) {
  // The field numbered 1 still carries the frame-start byte and field 3 the frame-end byte, so
  // RemoveChars strips them for the log.
  const std::string id =
      RemoveChars(ExtractField(framed, kFieldSeparator, 1), std::string(1, kFrameStart));
  Log("VelStore Response Received + \r\n" + id);
  if (Settings.LOGSOAPREQUESTS) {
    const std::string data =
        RemoveChars(ExtractField(framed, kFieldSeparator, 3), std::string(1, kFrameEnd));
    // Store answers can carry credentials back; the log shows them masked.
    Log("\r\n" + MaskSecrets(data));
  }
  // The framed text goes out unchanged, including the bytes stripped for the log.
  WriteResponseFile(framed);
}

// Only logs: a missing directory is neither created nor treated as an error.
void CheckResponsePath() {
  const std::string& path = Settings.RESPONSEPATH;
  if (path.empty()) return;
  if (DirectoryExists(path)) {
    Log("Using file exchange for responses on \"" + path + "\"");
  } else {
    Log("Specified response path \"" + path + "\" does not exist.");
  }
}
