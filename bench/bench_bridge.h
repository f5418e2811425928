// The real executable for the end-to-end benchmark: copied into a fresh
// temporary directory beside a velstore.inf written for it (request and
// response directories in the same place), run in console mode, and read
// from the outside through /proc. The process is stopped and the directory
// removed when the object goes.
#ifndef VELSTORE_BENCH_BENCH_BRIDGE_H_
#define VELSTORE_BENCH_BENCH_BRIDGE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

class BenchBridge {
 public:
  // Starts `exe` against the store at `store_url`, in a new directory under
  // `parent`, and waits until its request service is polling; throws
  // std::runtime_error otherwise.
  BenchBridge(const std::string& exe, const std::string& store_url, const std::string& parent);
  ~BenchBridge();
  BenchBridge(const BenchBridge&) = delete;
  BenchBridge& operator=(const BenchBridge&) = delete;

  pid_t pid() const { return pid_; }
  // Directories, each with a trailing "/".
  const std::string& dir() const { return dir_; }
  std::string RequestDir() const { return dir_ + "req/"; }
  std::string ResponseDir() const { return dir_ + "resp/"; }
  std::string LogPath() const { return dir_ + "velStorelog.txt"; }

  // User + system CPU time of the whole process, ended threads included
  // (/proc/<pid>/stat, clock-tick resolution).
  std::chrono::nanoseconds CpuTime() const;
  // On-CPU time of the threads alive now, in nanoseconds
  // (/proc/<pid>/task/*/schedstat); for short windows without thread churn.
  std::chrono::nanoseconds LiveThreadsCpuTime() const;
  // A "kB" line of /proc/<pid>/status (VmHWM, VmRSS) in bytes.
  uint64_t StatusBytes(const std::string& key) const;
  int Threads() const;
  // Starts the peak resident size (VmHWM) again from the current size.
  void ResetPeakResident() const;

  // Waits until the process runs no more threads than `threads`; false when
  // that does not happen before `timeout`.
  bool WaitForThreadsAtMost(int threads, std::chrono::milliseconds timeout) const;

  // Throws when the process has ended.
  void CheckRunning();

  // SIGTERM, then SIGKILL after `grace`; the exit status (128 + signal when
  // killed), -1 when it was not running.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  std::string ProcFile(const std::string& name) const;

  std::string dir_;
  pid_t pid_ = -1;
};

#endif  // VELSTORE_BENCH_BENCH_BRIDGE_H_
