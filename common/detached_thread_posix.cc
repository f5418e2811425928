/*
 * Starts a detached pthread that runs a heap-held copy of the body. The thread deletes that copy
 * once the body returns.
 */
#include "common/detached_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace {

// Takes ownership of the heap body at once, so it is freed when the body returns.
void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = ::pthread_attr_init(&attr_) == 0; }
  ~ThreadAttributes() {
    if (ok_) ::pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

}  // namespace

std::string StartDetachedThread(std::function<void()> body, std::size_t stack_size) {
  ThreadAttributes attr;
  if (!attr.ok()) return "thread attributes could not be initialised";
  int rc = ::pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED);
  // A stack size of zero keeps the system default. rc carries the first failing call's code.
  if (rc == 0 && stack_size > 0) rc = ::pthread_attr_setstacksize(attr.get(), stack_size);
  if (rc != 0) return std::strerror(rc);

  // The body must outlive this frame, so it goes on the heap. It is released only after
  // pthread_create succeeds; on failure unique_ptr frees it and it never runs.
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  rc = ::pthread_create(&thread, attr.get(), &RunBody, owned.get());
  if (rc != 0) return std::strerror(rc);
  owned.release();  // the thread owns the body now
  return {};
}
