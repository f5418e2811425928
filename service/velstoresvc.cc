// Process entry: prepares the platform, creates the request service and the
// return service (both create handlers run on every start, whatever the
// command line says), then hands control to the service host.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/activity_log.h"
#include "common/component_runtime.h"
#include "host/service_host.h"
#include "service/velreturnform.h"
#include "service/velstoresvcform.h"
#include "store/velstore2.h"

int main(int argc, char** argv) {
  // The user's locale for texts, dates and comparisons; numbers stay in the
  // C form so that formatting and parsing of numbers is predictable.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  // Apartment-threaded component runtime for the main thread.
  ThreadComponentRuntime component_runtime;

  // Blocks the control signals before any thread exists.
  ServiceHost host(std::vector<std::string>(argv + 1, argv + argc));
  // In the foreground every log entry is echoed, the creation banners too.
  if (host.ConsoleMode()) SetLogEchoToStdout(true);

  // HTTP and XML libraries of the store client, before any thread exists.
  InitStoreClientLibraries();

  host.CreateServiceObject(VelStore);
  host.CreateServiceObject(VelStoreReturn);

  const int status = host.Run();

  // Call workers still running are not waited for: end the process without
  // destroying the process-wide records they may still read.
  std::fflush(nullptr);
  std::_Exit(status);
}
