// Per-thread initialisation of the platform's component runtime, needed on
// platforms whose HTTP or XML libraries are component objects. The POSIX
// libraries need none, so there it does nothing.
#ifndef VELSTORE_COMMON_COMPONENT_RUNTIME_H_
#define VELSTORE_COMMON_COMPONENT_RUNTIME_H_

// Initialises the runtime apartment-threaded for the current thread while it
// lives; the outcome is not examined.
class ThreadComponentRuntime {
 public:
  ThreadComponentRuntime();
  ~ThreadComponentRuntime();
  ThreadComponentRuntime(const ThreadComponentRuntime&) = delete;
  ThreadComponentRuntime& operator=(const ThreadComponentRuntime&) = delete;

 private:
  bool initialised_ = false;
};

#endif  // VELSTORE_COMMON_COMPONENT_RUNTIME_H_
