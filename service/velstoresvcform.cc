/*
 * Defines the request service, whose constructor binds all seven handlers to the host. On creation
 * it loads the settings and clears the shared RequestMessage. Start and continue log whether the
 * request directory exists. The execute loop polls once, sleeps 100 ms and processes pending
 * requests, repeating until Terminated. Each poll goes through RunPoll, which calls a function
 * installed by tests instead of PollRequests whenever one is set.
 */
#include "service/velstoresvcform.h"

#include <chrono>
#include <string>
#include <thread>

#include "common/activity_log.h"
#include "common/file_system.h"
#include "common/settings.h"
#include "service/request_intake.h"
#include "service/service_banner.h"

std::unique_ptr<TVelStore> VelStore;

namespace {

// A function-local static created on first use; while it holds an empty function there is no
// override.
std::function<void()>& PollOverride() {
  static std::function<void()> poll;
  return poll;
}

void RunPoll() {
  if (PollOverride()) {
    PollOverride()();
  } else {
    PollRequests();
  }
}

}  // namespace

ServiceDefinition RequestServiceDefinition() {
  ServiceDefinition definition;
  definition.name = "VelStore";
  definition.display_name = "Tavric Lumora > VelStore";
  return definition;
}

TVelStore::TVelStore() : HostedService(RequestServiceDefinition()) {
  ServiceHandlers handlers;
  handlers.on_create = [this] { ServiceCreate(); };
  handlers.on_start = [this](bool& started) { ServiceStart(started); };
  handlers.on_execute = [this] { ServiceExecute(); };
  handlers.on_stop = [this](bool& stopped) { ServiceStop(stopped); };
  handlers.on_pause = [this](bool& paused) { ServicePause(paused); };
  handlers.on_continue = [this](bool& continued) { ServiceContinue(continued); };
  handlers.on_shutdown = [this] { ServiceShutdown(); };
  BindHandlers(std::move(handlers));
}

void TVelStore::ServiceCreate() {
  LoadSettings();
  // Clears any fields left from a previous instance's last request before polling begins.
  RequestMessage = TVELMessage{};
  Log(CreationBanner("Created New Instance of Vel Service."));
  if (Settings.LUMORAHOST.empty() && Settings.REQUESTPORT != 0) {
    Log("Note: the Requesting Server Host address has not been specified.");
  }
}

void TVelStore::ServiceStart(bool&) { CheckRequestPath(); }

void TVelStore::ServiceContinue(bool&) { CheckRequestPath(); }

void TVelStore::ServiceExecute() {
  Log("VEL Service started executing. ");
  // The state is logged once before the loop; when the service is already terminated, the loop
  // body never runs.
  Log(Terminated() ? "VEL Service is terminated." : "VEL Service is NOT terminated.");
  while (!Terminated()) {
    RunPoll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessPendingRequests();
  }
}

// Stop, pause and shutdown do nothing of their own and leave their out-parameters as the host
// passed them.
void TVelStore::ServiceStop(bool&) {}

void TVelStore::ServicePause(bool&) {}

void TVelStore::ServiceShutdown() {}

void CheckRequestPath() {
  const std::string& path = Settings.REQUESTPATH;
  if (path.empty()) return;
  if (DirectoryExists(path)) {
    Log("Using file exchange for requests on \"" + path + "\"");
  } else {
    Log("Specified request path \"" + path + "\" does not exist.");
  }
}

// Moving in an empty function restores PollRequests, because RunPoll tests the function for
// emptiness.
void SetRequestPollForTesting(std::function<void()> poll) { PollOverride() = std::move(poll); }
