/*
 * Runs the bridge executable as a child process and measures it from the outside. The constructor
 * builds a private directory with a copy of the executable, the exchange subdirectories and a
 * velstore.inf. It then spawns the copy in console mode with a cleaned environment and stderr
 * captured to a file, and polls the log until the start line appears. The measurement methods read
 * /proc files under pid_, so they need a live child. CheckRunning and Stop reap the child and set
 * pid_ to -1, which makes later Stop calls, including the destructor's, return -1 at once.
 */
#include "bench/bench_bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing or unreadable file yields an empty string rather than an error; the start-up loop
// relies on that while the log does not exist yet.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Checking the stream after the write catches a failed open as well as a failed write; binary mode
// keeps the CRLF line ends of velstore.inf intact.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// This process's environment without the service manager's variables, so
// that the child runs in console mode only, and with loopback kept off any
// proxy.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Both spellings of the proxy variable are dropped here and added again below with loopback
    // values, so the child never sees two entries.
    if (entry.rfind("NOTIFY_SOCKET=", 0) == 0 || entry.rfind("NO_PROXY=", 0) == 0 ||
        entry.rfind("no_proxy=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("NO_PROXY=127.0.0.1,localhost");
  env.push_back("no_proxy=127.0.0.1,localhost");
  return env;
}

// argv and envp point into the strings of argv_text and env, which stay alive until posix_spawn
// returns; both vectors are complete before any pointer is taken, so no reallocation moves them.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& err_path) {
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Console mode echoes every log entry; a service has nobody reading it,
  // so the echo goes nowhere.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with an empty signal mask and with SIGINT, SIGTERM and SIGPIPE at their
  // default actions, because a signal the parent ignores would stay ignored across exec, and
  // Stop's SIGTERM must be able to end the child.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

BenchBridge::BenchBridge(const std::string& exe, const std::string& store_url, const std::string& parent) {
  // mkdtemp replaces the six X characters in place, so pattern itself becomes the new directory's
  // path.
  std::string pattern = (fs::path(parent) / "velstore-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
  }
  dir_ = pattern + "/";
  try {
    const std::string copy = dir_ + "velstoresvc";
    fs::copy_file(exe, copy);
    // Each parent directory comes before its control subdirectory, since create_directory does not
    // create parents.
    for (const char* sub : {"req", "req/control", "resp", "resp/control"}) fs::create_directory(dir_ + sub);
    // The log stays on, as in service: every request costs its entries.
    WriteText(dir_ + "velstore.inf", "ServiceURL=" + store_url + "\r\nREQUESTPATH=" + RequestDir() +
                                         "\r\nRESPONSEPATH=" + ResponseDir() +
                                         "\r\nLOGGING=Yes\r\nKEEPDATAFILES=No\r\nLOGSOAPREQUESTS=No\r\n");
    // The copy is run, not exe, so that it sits beside the velstore.inf written above.
    pid_ = Spawn(copy, {"/CONSOLE"}, dir_ + "stderr.txt");

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Checks every 10 ms that the child is still alive, so a crash ends the wait at once with the
    // stderr path instead of after 15 s.
    while (ReadText(LogPath()).find(">VEL Service is NOT terminated.") == std::string::npos) {
      CheckRunning();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the bridge did not start polling");
      std::this_thread::sleep_for(10ms);
    }
  } catch (...) {
    // A throwing constructor never reaches the destructor, so the child and the directory are
    // cleaned up here; Stop returns -1 at once if the spawn itself failed.
    Stop(1s);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

// Removal errors are ignored so that destruction does not throw.
BenchBridge::~BenchBridge() {
  Stop(1s);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string BenchBridge::ProcFile(const std::string& name) const {
  return "/proc/" + std::to_string(pid_) + "/" + name;
}

std::chrono::nanoseconds BenchBridge::CpuTime() const {
  const std::string stat = ReadText(ProcFile("stat"));
  // The command name in parentheses may hold blanks; fields count from
  // after its closing parenthesis, which is followed by field 3 (state).
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("unreadable /proc stat");
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Reading starts at field 3, just after the closing parenthesis and its blank, and stops at
  // field 15; utime and stime are fields 14 and 15, in clock ticks.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // With 100 ticks per second a tick is 10,000,000 ns, so utime 250 plus stime 50 gives 3 s.
  return std::chrono::nanoseconds((utime + stime) * (1000000000ULL / static_cast<unsigned long long>(ticks_per_second)));
}

std::chrono::nanoseconds BenchBridge::LiveThreadsCpuTime() const {
  unsigned long long total = 0;
  const std::string tasks = ProcFile("task");
  // The closedir deleter closes the directory on every way out of this method.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), ::closedir);
  if (!dir) throw std::runtime_error("cannot list " + tasks);
  while (const dirent* entry = ::readdir(dir.get())) {
    // Skips . and ..; every other entry is one thread of the process.
    if (entry->d_name[0] == '.') continue;
    // The first schedstat number is the thread's time on the CPU in nanoseconds; a thread that
    // ended after readdir yields empty text, the extraction fails and it adds nothing.
    std::istringstream line(ReadText(tasks + "/" + entry->d_name + "/schedstat"));
    unsigned long long on_cpu = 0;
    if (line >> on_cpu) total += on_cpu;
  }
  return std::chrono::nanoseconds(total);
}

uint64_t BenchBridge::StatusBytes(const std::string& key) const {
  std::istringstream status(ReadText(ProcFile("status")));
  std::string line;
  while (std::getline(status, line)) {
    // The colon after the key keeps one key from matching a longer one; stoull skips the blanks
    // and stops at " kB", so "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152.
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + key + " in /proc status");
}

int BenchBridge::Threads() const {
  std::istringstream status(ReadText(ProcFile("status")));
  std::string line;
  while (std::getline(status, line)) {
    // 8 is the length of "Threads:"; the count includes the main thread.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  throw std::runtime_error("no Threads in /proc status");
}

// Writing 5 to clear_refs asks the kernel to reset VmHWM to the current resident size; WriteText
// throws if that write fails.
void BenchBridge::ResetPeakResident() const { WriteText(ProcFile("clear_refs"), "5"); }

bool BenchBridge::WaitForThreadsAtMost(int threads, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each pass rereads /proc status, so Threads throws if the process has gone.
  while (Threads() > threads) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void BenchBridge::CheckRunning() {
  if (pid_ <= 0) throw std::runtime_error("the bridge is not running");
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; once it returns the pid, the child is
  // reaped, and pid_ is cleared so Stop never signals a pid the system may have reused.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    throw std::runtime_error("the bridge ended unexpectedly (status " + std::to_string(status) +
                             "); see " + dir_ + "stderr.txt");
  }
}

int BenchBridge::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls every 10 ms for the exit; after the grace period, SIGKILL followed by a blocking wait
  // makes sure the child is reaped before returning.
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  // For example, a child ended by SIGKILL (9) gives 137, and a normal exit gives its own exit
  // code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
