// The return service VelStoreReturn. Its object owns the result sink, which
// it installs when created: every finished store call is logged and written
// back through ResponseReceived, whether or not the service runs. While it
// runs, its loop re-checks the response directory about every 30 seconds.
#ifndef VELSTORE_SERVICE_VELRETURNFORM_H_
#define VELSTORE_SERVICE_VELRETURNFORM_H_

#include <memory>
#include <string>

#include "host/hosted_service.h"

class TVelStoreReturn : public HostedService {
 public:
  TVelStoreReturn();

  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceExecute();
  void ServiceStop(bool& stopped);

  // The result sink: logs the result's id (and with LOGSOAPREQUESTS its
  // data), then writes the whole framed text as a response file. Runs on the
  // calling call worker's thread.
  void ResponseReceived(const std::string& framed);
};

ServiceDefinition ReturnServiceDefinition();

// Logs whether RESPONSEPATH exists; nothing when it is empty.
void CheckResponsePath();

// Local date-time in days of the last periodic re-check of the response
// directory; 0 after creation, then used by the service thread alone.
extern double LastPathCheck;

// The re-check runs when the clock exceeds LastPathCheck by more than this
// many days (29.99808 seconds).
inline constexpr double kPathCheckIntervalDays = 0.0003472;

// The process-wide reference to the return service object.
extern std::unique_ptr<TVelStoreReturn> VelStoreReturn;

#endif  // VELSTORE_SERVICE_VELRETURNFORM_H_
