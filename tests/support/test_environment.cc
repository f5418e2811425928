/*
 * Once per process, exempts loopback hosts from proxy environment settings and then initialises
 * the store client libraries, guarded by call_once.
 */
#include "support/test_environment.h"

#include <cstdlib>
#include <mutex>

#include "store/velstore2.h"

void IsolateFromProxies() {
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
}

void PrepareStoreTestProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    IsolateFromProxies();
    InitStoreClientLibraries();
  });
}
