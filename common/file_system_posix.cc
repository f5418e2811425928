#include "common/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/path_rules.h"

namespace {

// Closes a descriptor on every way out of a scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the close reported an error (a delayed write
  // failure on some file systems).
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// The system's text for an errno value (the GNU strerror_r, safe on any
// thread).
std::string Reason(int error) {
  char buf[256];
  return ::strerror_r(error, buf, sizeof buf);
}

// Writes all of `data`; the first write normally takes it all, further ones
// only follow an interrupted or partial write. Returns 0 or an errno value.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Name of a temporary file in `dir` that no other writer, in this process or
// another, uses at the same time; it never looks like a request, response or
// control file.
std::string TemporaryName(const std::string& dir) {
  static std::atomic<uint64_t> sequence{0};
  const uint64_t n = sequence.fetch_add(1, std::memory_order_relaxed);
  return dir + ".velstore-" + std::to_string(::getpid()) + "-" +
         std::to_string(::gettid()) + "-" + std::to_string(n) + ".tmp";
}

[[noreturn]] void ThrowCannotCreate(const std::string& path, int error) {
  throw std::runtime_error("Cannot create file \"" + path + "\". " +
                           Reason(error));
}

}  // namespace

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == kPathDelimiter) {
      const std::string prefix = path.substr(0, i);
      if (!DirectoryExists(prefix) && ::mkdir(prefix.c_str(), 0777) != 0 &&
          errno != EEXIST) {
        return false;
      }
    }
  }
  return DirectoryExists(path);
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string ReadWholeFile(const std::string& path) {
  // Opened without blocking and refused unless it is a regular file: a named
  // pipe would hold the caller until some writer came, a device could be read
  // without end.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    throw std::runtime_error("Cannot open file \"" + path + "\". " +
                             Reason(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw std::runtime_error("Cannot read file \"" + path + "\". " +
                             Reason(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error("Cannot read file \"" + path +
                             "\". It is not a regular file.");
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Cannot read file \"" + path + "\". " +
                               Reason(errno));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

void AppendToFile(const std::string& path, std::string_view data) {
  ScopedFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) ThrowCannotCreate(path, errno);
  if (const int error = WriteAll(fd.get(), data); error != 0) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " +
                             Reason(error));
  }
  if (!fd.Close()) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " +
                             Reason(errno));
  }
}

void WriteFileReplacing(const std::string& path, std::string_view data) {
  const std::string dir = DirectoryPart(path);
  const std::string dir_prefix =
      dir.empty() ? std::string() : WithTrailingDelimiter(dir);

  // A leftover of a crashed process may hold a name; take the next one.
  std::string temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp = TemporaryName(dir_prefix);
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) ThrowCannotCreate(path, errno);
  ScopedFd fd(raw_fd);

  int error = WriteAll(fd.get(), data);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0 && !fd.Close()) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    fd.Close();
    ::unlink(temp.c_str());
    ThrowCannotCreate(path, error);
  }
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
