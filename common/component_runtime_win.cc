#include "common/component_runtime.h"

#include <objbase.h>

ThreadComponentRuntime::ThreadComponentRuntime() {
  // S_FALSE (already initialised on this thread) also needs its
  // CoUninitialize; a thread already in another mode gets nothing to undo.
  initialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ThreadComponentRuntime::~ThreadComponentRuntime() {
  if (initialised_) ::CoUninitialize();
}
