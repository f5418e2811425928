// Installation on systemd: the one unit file is the registration of every
// service of the process. Each service reports the outcome of that one
// registration under its own display name, so a unit that already exists
// gives one failure line per service and no success line.
#include "host/service_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/file_system.h"
#include "host/error_report.h"
#include "host/hosted_service.h"
#include "host/systemd_unit_posix.h"

// posix_spawn passes this environment, the host's own, to systemctl.
extern char** environ;

namespace {

// Where the unit file goes; is_default is false when the directory came from the environment
// variable, and then systemctl is never run.
struct UnitLocation {
  std::string directory;
  bool is_default = true;
  // Adds a slash only when missing: "/tmp/units" and "/tmp/units/" both give "/tmp/units/"
  // followed by the unit file name; an empty directory gives "/" and the name.
  std::string Path() const {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    return path + kUnitFileName;
  }
};

UnitLocation LocateUnit() {
  UnitLocation location;
  const char* dir = std::getenv(kUnitDirectoryVariable);
  // An empty value counts as unset, so the default directory is used.
  if (dir != nullptr && *dir != '\0') {
    location.directory = dir;
    location.is_default = false;
  } else {
    location.directory = kDefaultUnitDirectory;
  }
  return location;
}

// "Opening the service manager": its unit directory must be there.
std::string CheckUnitDirectory(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return std::strerror(errno);
  // A path that exists but is no directory is reported with ENOTDIR's text.
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  return {};
}

// Returns the first PATH entry holding an executable program, or empty when none does. Empty
// entries, as in "a::b" or a trailing colon, are skipped, not read as the current directory; an
// unset PATH falls back to "/usr/bin:/bin". The loop runs while start <= size so the last entry is
// tried; start = size + 1 ends it.
std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start);
    if (!candidate.empty()) {
      candidate += '/';
      candidate += program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Runs systemctl with `args`; empty on success, otherwise the reason.
std::string RunSystemctl(const std::string& systemctl, std::initializer_list<const char*> args) {
  std::vector<std::string> words{"systemctl"};
  for (const char* arg : args) words.emplace_back(arg);
  std::vector<char*> argv;
  // argv points into words, so words must outlive the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The host blocks its control signals; the child gets a clean mask.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return "systemctl could not be started";
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, systemctl.c_str(), nullptr, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  // Messages name only the first argument, such as "systemctl enable".
  const std::string command = "systemctl " + words[1];
  if (rc != 0) return command + ": " + std::strerror(rc);
  int status = 0;
  // A wait interrupted by a signal is retried.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return command + ": " + std::strerror(errno);
  }
  // Only exit status 0 is success; a child ended by a signal gives "ended abnormally".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return command + " exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return command + " ended abnormally";
}

// Creates the unit file; fails when it exists already.
std::string WriteUnitFile(const std::string& path, const std::string& text) {
  // O_EXCL makes an existing unit fail with EEXIST's text instead of being overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  std::string failure;
  // Readable by everyone like every other unit, whatever the umask.
  if (::fchmod(fd, 0644) != 0) failure = std::strerror(errno);
  // Starting at the full size skips the write loop when fchmod failed.
  std::size_t done = failure.empty() ? 0 : text.size();
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  // Any failure removes the created file, so a later install does not meet O_EXCL on a partial
  // unit.
  if (!failure.empty()) ::unlink(path.c_str());
  return failure;
}

std::string InstallUnit(const std::vector<HostedService*>& services,
                        const UnitLocation& location) {
  std::string text;
  try {
    // An exception while building the unit text becomes the failure reason.
    text = SystemdUnitText(services, ExecutablePath());
  } catch (const std::exception& e) {
    return e.what();
  }
  std::string failure = WriteUnitFile(location.Path(), text);
  // Outside the default directory, install ends once the file is written.
  if (!failure.empty() || !location.is_default) return failure;
  const std::string systemctl = FindOnPath("systemctl");
  // Without systemctl on PATH the written file alone counts as success.
  if (systemctl.empty()) return {};
  failure = RunSystemctl(systemctl, {"daemon-reload"});
  // Enable runs only after a successful daemon-reload.
  if (failure.empty()) failure = RunSystemctl(systemctl, {"enable", kUnitFileName});
  return failure;
}

std::string UninstallUnit(const UnitLocation& location) {
  const std::string path = location.Path();
  struct stat st {};
  // lstat, so a dangling link still counts as present; a missing unit fails with ENOENT's text.
  if (::lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  const std::string systemctl = location.is_default ? FindOnPath("systemctl") : std::string();
  // Disabling reads the unit's [Install] section, so it comes first.
  if (!systemctl.empty()) {
    std::string failure = RunSystemctl(systemctl, {"disable", kUnitFileName});
    // A failed disable leaves the unit file in place.
    if (!failure.empty()) return failure;
  }
  if (::unlink(path.c_str()) != 0) return std::strerror(errno);
  if (!systemctl.empty()) return RunSystemctl(systemctl, {"daemon-reload"});
  return {};
}

bool ReportOutcome(const std::vector<HostedService*>& services, const std::string& failure,
                   const char* verb, const char* success, bool silent, std::ostream& out,
                   std::ostream& err) {
  // One failure is printed once per service; with no services a failure returns false and prints
  // nothing.
  for (const HostedService* service : services) {
    if (!failure.empty()) {
      err << "Service \"" << service->Definition().display_name << "\" failed to " << verb
          << " with error: \"" << failure << "\"\n";
    }
  }
  err.flush();
  if (!failure.empty()) return false;
  if (!silent) {
    out << success << "\n";
    out.flush();
  }
  return true;
}

// Only the unit directory is checked; its failure goes to the host error report, not to err, and
// no per-service lines are written.
bool ServiceManagerOpened(const UnitLocation& location) {
  const std::string failure = CheckUnitDirectory(location.directory);
  if (failure.empty()) return true;
  ReportHostError(ExecutableFileName(),
                  "The service manager could not be opened: " + failure + " (" +
                      location.directory + ")");
  return false;
}

}  // namespace

bool InstallServices(const std::vector<HostedService*>& services, bool silent,
                     std::ostream& out, std::ostream& err) {
  const UnitLocation location = LocateUnit();
  if (!ServiceManagerOpened(location)) return false;
  return ReportOutcome(services, InstallUnit(services, location), "install",
                       "Service installed successfully", silent, out, err);
}

bool UninstallServices(const std::vector<HostedService*>& services, bool silent,
                       std::ostream& out, std::ostream& err) {
  const UnitLocation location = LocateUnit();
  if (!ServiceManagerOpened(location)) return false;
  return ReportOutcome(services, UninstallUnit(location), "uninstall",
                       "Service uninstalled successfully", silent, out, err);
}
