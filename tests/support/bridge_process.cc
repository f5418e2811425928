/*
 * Runs a copy of the bridge executable as a child process in a scratch directory and surrounds it
 * with the file-drop protocol tests use. The constructor copies the executable, creates req/,
 * req/control/ and resp/, and writes velstore.inf naming them. Spawn starts the copy with a
 * filtered environment and output captured to files; WaitForExit, Run and Stop reap it and reset
 * pid_, and the destructor kills whatever still runs. DropRequest writes into req/, while
 * WaitForResponse and the readers poll and read resp/ and resp/control/.
 */
#include "support/bridge_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

// The parent's environment, read by Spawn to build the child's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Variables of the parent's environment the bridge must not see: the
// service manager's (they would change how the host runs) and proxies
// (store calls in tests go straight to loopback servers).
bool Withheld(std::string_view entry) {
  // The name is the text before the first '='; an entry without one is taken whole, since find
  // returns npos and substr then keeps everything.
  const std::string_view name = entry.substr(0, entry.find('='));
  if (name == "NOTIFY_SOCKET" || name == "VELSTORE_UNIT_DIR") return true;
  std::string lower(name);
  // Proxy names match in any case, so both http_proxy and HTTPS_PROXY are withheld; the two
  // service-manager names match only exactly.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.ends_with("_proxy");
}

// Regular files of `dir` (hidden temporary files left out), sorted.
std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a directory that does not exist yield an empty list instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Names starting with "." are skipped so a hidden temporary file is not reported; sorting
    // gives a stable order for comparisons.
    if (entry.is_regular_file() && !name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// done is tested before the deadline on every pass, so a condition already true returns true even
// with a zero timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

BridgeProcess::BridgeProcess(const std::string& executable,
                             const std::vector<std::string>& settings_lines) {
  exe_ = dir_.path() + "velstoresvc";
  // copy_file without an error_code throws when it fails, for example when the executable path
  // does not exist.
  fs::copy_file(executable, exe_);
  // create_directories makes req/ and req/control/ in one call; resp/ is a single level below the
  // scratch directory.
  fs::create_directories(RequestDir() + "control");
  fs::create_directory(ResponseDir());
  WriteSettings(settings_lines);
}

void BridgeProcess::WriteSettings(const std::vector<std::string>& settings_lines) {
  std::string settings;
  // Lines end in CRLF; REQUESTPATH and RESPONSEPATH come after the caller's lines, so a caller's
  // own value for either key appears first.
  for (const std::string& line : settings_lines) settings += line + "\r\n";
  settings += "REQUESTPATH=" + RequestDir() + "\r\n";
  settings += "RESPONSEPATH=" + ResponseDir() + "\r\n";
  WriteFile(dir_.path() + "velstore.inf", settings);
}

// SIGKILL followed by a blocking waitpid leaves no zombie; a process already reaped has pid_ of -1
// and is not signalled.
BridgeProcess::~BridgeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void BridgeProcess::Spawn(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Entries are copied into env because envp needs writable char pointers; those pointers and
    // the argv ones point into these local strings, which live until posix_spawn returns.
    if (!Withheld(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv_text{exe_};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Both files are truncated at every spawn, so Out and Err show only the latest run.
  const std::string out = dir_.path() + "stdout.txt";
  const std::string err = dir_.path() + "stderr.txt";
  ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The test runner may block signals; the bridge starts with none blocked,
  // as under a shell or systemd.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(&pid_, exe_.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  // A fatal assertion here returns only from Spawn; the calling test continues unless it checks
  // for failure itself.
  ASSERT_EQ(rc, 0) << std::strerror(rc);
}

int BridgeProcess::WaitForExit(std::chrono::milliseconds timeout) {
  int status = 0;
  // waitpid with WNOHANG is polled through WaitUntil; status is valid only once it returns this
  // pid.
  const bool ended =
      WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  // On timeout pid_ stays set, so Stop or the destructor can still signal the process.
  if (!ended) return -1;
  pid_ = -1;
  // A normal exit(3) gives 3; death by SIGKILL (signal 9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int BridgeProcess::Run(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env) {
  Spawn(args, extra_env);
  return WaitForExit();
}

int BridgeProcess::Stop(std::chrono::milliseconds timeout) {
  // Returns -1 when nothing is recorded as running or the signal cannot be sent; if the process
  // outlasts the timeout, pid_ stays set and the destructor kills it.
  if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) return -1;
  return WaitForExit(timeout);
}

void BridgeProcess::DropRequest(const std::string& name, const std::string& bytes) {
  WriteFile(RequestDir() + name, bytes);
  WriteFile(RequestDir() + "control/" + name, "");
}

bool BridgeProcess::WaitForResponse(const std::string& name,
                                    std::chrono::milliseconds timeout) const {
  // Only the response control file is watched; Response reads the data file once this returns
  // true.
  return WaitUntil([&] { return Exists(ResponseDir() + "control/" + name); }, timeout);
}

std::string BridgeProcess::Response(const std::string& name) const {
  return ReadFile(ResponseDir() + name);
}

std::string BridgeProcess::ResponseControl(const std::string& name) const {
  return ReadFile(ResponseDir() + "control/" + name);
}

std::vector<std::string> BridgeProcess::ResponseNames() const {
  return FileNames(ResponseDir());
}

std::vector<std::string> BridgeProcess::ResponseControlNames() const {
  return FileNames(ResponseDir() + "control/");
}

std::string BridgeProcess::Log() const { return ReadFile(dir_.path() + "velStorelog.txt"); }

int BridgeProcess::LogCount(const std::string& needle) const { return CountOf(Log(), needle); }

std::string BridgeProcess::Out() const { return ReadFile(dir_.path() + "stdout.txt"); }

std::string BridgeProcess::Err() const { return ReadFile(dir_.path() + "stderr.txt"); }
