/*
 * On POSIX there is no component runtime, so construction and destruction do nothing.
 */
#include "common/component_runtime.h"

ThreadComponentRuntime::ThreadComponentRuntime() = default;

ThreadComponentRuntime::~ThreadComponentRuntime() { (void)initialised_; }
