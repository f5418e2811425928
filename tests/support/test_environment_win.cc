// On Windows the store client takes the machine's WinHTTP proxy settings,
// which hold no proxy unless one is configured; the environment plays no
// part, so there is nothing to isolate from.
#include "support/test_environment.h"

#include <mutex>

#include "store/velstore2.h"

void IsolateFromProxies() {}

void PrepareStoreTestProcess() {
  static std::once_flag once;
  std::call_once(once, [] { InitStoreClientLibraries(); });
}
