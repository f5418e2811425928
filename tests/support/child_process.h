// A child process for tests: started with its standard output on a pipe
// that the test reads line by line, stopped with SIGTERM (then SIGKILL).
#ifndef VELSTORE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VELSTORE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Runs argv[0] (a path) with the rest as arguments; standard error is
  // shared with the test. Throws std::runtime_error when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line the child writes, without its line break; absent at the
  // end of its output or when none comes within `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // SIGTERM, SIGKILL after `grace`; the wait status. Only once effective.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  int status_ = 0;
};

// Runs argv to its end with its output discarded; its exit code, or -1 when
// it could not start or did not exit normally.
int RunToCompletion(const std::vector<std::string>& argv);

#endif  // VELSTORE_TESTS_SUPPORT_CHILD_PROCESS_H_
