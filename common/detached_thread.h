// Threads that run one body and free everything they hold when it returns.
// Platform implementation in detached_thread_posix.cc.
#ifndef VELSTORE_COMMON_DETACHED_THREAD_H_
#define VELSTORE_COMMON_DETACHED_THREAD_H_

#include <cstddef>
#include <functional>
#include <string>

// Starts `body` on a new detached thread with the given stack size. Returns
// an empty text on success; otherwise the system's reason, and `body` has
// not run and never will.
std::string StartDetachedThread(std::function<void()> body, std::size_t stack_size);

#endif  // VELSTORE_COMMON_DETACHED_THREAD_H_
