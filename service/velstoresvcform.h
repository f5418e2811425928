// The request service VelStore: loads the settings when created, reports
// whether the request directory exists when started or continued, and polls
// the request directory every cycle of its loop until it is stopped.
#ifndef VELSTORE_SERVICE_VELSTORESVCFORM_H_
#define VELSTORE_SERVICE_VELSTORESVCFORM_H_

#include <functional>
#include <memory>

#include "host/hosted_service.h"

class TVelStore : public HostedService {
 public:
  TVelStore();

  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceContinue(bool& continued);
  void ServiceExecute();
  void ServiceStop(bool& stopped);
  void ServicePause(bool& paused);
  void ServiceShutdown();
};

ServiceDefinition RequestServiceDefinition();

// Logs whether REQUESTPATH exists; nothing when it is empty.
void CheckRequestPath();

// The process-wide reference to the request service object.
extern std::unique_ptr<TVelStore> VelStore;

// Lets tests watch or hold the work of one cycle; an empty function restores
// PollRequests.
void SetRequestPollForTesting(std::function<void()> poll);

#endif  // VELSTORE_SERVICE_VELSTORESVCFORM_H_
