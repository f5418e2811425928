/*
 * Starts helper programs with posix_spawn for tests and manages their lifetime. ChildProcess
 * connects the child's standard output to a pipe and keeps the read end, so ReadLine can take
 * lines from it against a deadline; Stop, also run by the destructor, sends SIGTERM and escalates
 * to SIGKILL after a grace period. RunToCompletion instead discards the output, waits for the exit
 * and returns its code, or -1 when the program cannot start or does not exit normally.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Owns the file actions so they are destroyed on every path, including when Spawn throws.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t Spawn(const std::vector<std::string>& argv, SpawnActions& actions) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers; the strings in argv stay alive for the whole call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The program path is used as given, with no PATH search, and the child inherits this process's
  // environment unchanged.
  const int rc = posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), environ);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int pipe_ends[2];
  // With O_CLOEXEC on both ends, only the copy duplicated onto standard output reaches the child;
  // the parent then closes its write end so reads see end of file once the child exits.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], STDOUT_FILENO);
  try {
    pid_ = Spawn(argv, actions);
  } catch (...) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // Both pipe ends are closed before the start error is passed on, so a failed start leaks no
    // descriptors.
    throw;
  }
  ::close(pipe_ends[1]);
  output_ = pipe_ends[0];
}

ChildProcess::~ChildProcess() {
  Stop();
  if (output_ >= 0) ::close(output_);
}

// Lines split at '\n' with one trailing '\r' removed; bytes after the line stay in buffered_ for
// the next call. Timeout, poll error, end of file or a read error give nullopt, and an
// unterminated partial line is never returned.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    // An interrupted poll or read restarts the loop, which recomputes the time left against the
    // same deadline.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

// Returns the raw wait status stored by waitpid; once the child has been reaped, later calls
// return that same value without signalling.
int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ < 0) return status_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return status_;
}

// Output goes to /dev/null so the child prints nothing into the test output; the result is the
// exit code, or -1 for a failed start, a failed wait or death by a signal.
int RunToCompletion(const std::vector<std::string>& argv) {
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  try {
    pid = Spawn(argv, actions);
  } catch (const std::runtime_error&) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
