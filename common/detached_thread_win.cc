#include "common/detached_thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

namespace {

unsigned __stdcall RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

std::string StartDetachedThread(std::function<void()> body, std::size_t stack_size) {
  if (stack_size > UINT_MAX) return "stack size too large";
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // _beginthreadex rather than CreateThread so that the C runtime's
  // per-thread data is set up and freed with the thread. The stack size is a
  // reservation, as the default stack is.
  const uintptr_t handle =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), &RunBody, owned.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return std::generic_category().message(errno);
  owned.release();  // the thread owns the body now
  // Nobody waits for the thread: its handle is not needed.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return {};
}
