// The real executable as the clinical system meets it: a copy in a scratch
// directory beside its own velstore.inf (settings and activity log live
// beside the executable), a request directory with its control/
// subdirectory, and a response directory. Tests drop request files in,
// wait for the response control files and read the answers and the log.
//
// The executable's path comes from the test target, for example
//   target_compile_definitions(t PRIVATE VELSTORESVC_PATH="$<TARGET_FILE:velstoresvc>")
// with add_dependencies(t velstoresvc).
#ifndef VELSTORE_TESTS_SUPPORT_BRIDGE_PROCESS_H_
#define VELSTORE_TESTS_SUPPORT_BRIDGE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

// Polls `done` every few milliseconds; false when it does not hold before
// `timeout` has passed.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

class BridgeProcess {
 public:
  // Copies `executable` into a fresh scratch directory and writes
  // velstore.inf there: `settings_lines`, then REQUESTPATH and RESPONSEPATH
  // naming the scratch request and response directories (a key given in
  // `settings_lines` wins, as the first line of a name counts). Creates the
  // request directory with control/ and the response directory.
  BridgeProcess(const std::string& executable, const std::vector<std::string>& settings_lines);
  // Writes velstore.inf again, as the constructor does, with `settings_lines`
  // (which may name paths inside Dir(), known only once constructed); takes
  // effect at the next start.
  void WriteSettings(const std::vector<std::string>& settings_lines);
  // Kills the process when it still runs.
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Paths, each directory with a trailing "/".
  std::string Dir() const { return dir_.path(); }
  std::string Exe() const { return exe_; }
  std::string RequestDir() const { return dir_.path() + "req/"; }
  std::string ResponseDir() const { return dir_.path() + "resp/"; }

  // Starts the copy with `args`, standard output and error into files of the
  // scratch directory. The environment is this process's without the service
  // manager's variables and without proxy settings (store calls go to
  // loopback servers only), plus `extra_env` ("NAME=value" entries).
  void Spawn(const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env = {});
  // Spawn in console mode: both services run in the foreground.
  void Start(const std::vector<std::string>& extra_env = {}) { Spawn({"/CONSOLE"}, extra_env); }
  // The exit status (128 + signal when killed), or -1 when the process has
  // not ended within `timeout`.
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Spawn and WaitForExit.
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});
  // SIGTERM, then WaitForExit: 0 when the services stopped cleanly.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  // Writes a request as the clinical system does: the data file, complete
  // and closed, then the control file of the same name.
  void DropRequest(const std::string& name, const std::string& bytes);
  // Waits for the response control file `name` (for example "ABC.12R").
  bool WaitForResponse(const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Content of the response file and of its control file.
  std::string Response(const std::string& name) const;
  std::string ResponseControl(const std::string& name) const;
  // Names of the response files and of the response control files.
  std::vector<std::string> ResponseNames() const;
  std::vector<std::string> ResponseControlNames() const;

  // The activity log, the number of occurrences of `needle` in it, and the
  // captured standard output and error.
  std::string Log() const;
  int LogCount(const std::string& needle) const;
  std::string Out() const;
  std::string Err() const;

 private:
  ScratchDir dir_;
  std::string exe_;
  pid_t pid_ = -1;
};

#endif  // VELSTORE_TESTS_SUPPORT_BRIDGE_PROCESS_H_
