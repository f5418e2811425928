// The file system on Windows, with the share modes the exchange relies on:
// files are read while others may only read them (a file still open for
// writing elsewhere cannot be read), the log is appended to while others may
// only read it, and a response is written without any sharing.
#include "common/file_system.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/path_rules.h"
#include "common/system_error_text_win.h"

namespace {

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when the close failed.
  bool Close() {
    if (!valid()) return true;
    const BOOL ok = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
};

std::string LastErrorText() { return SystemErrorText(::GetLastError()); }

// Writes all of `data`; 0 or the error code.
DWORD WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data.remove_prefix(written);
  }
  return 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the part of `path` that names a root and is never created: a
// drive ("C:" or "C:\"), or the server and share of a UNC path.
std::size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t at = path.find_first_of("\\/", 2);  // end of the server name
    if (at == std::string::npos) return path.size();
    at = path.find_first_of("\\/", at + 1);  // end of the share name
    return at == std::string::npos ? path.size() : at + 1;
  }
  return IsSeparator(path.front()) ? 1 : 0;
}

// Name of a temporary file in `dir` that no other writer, in this process or
// another, uses at the same time; it never looks like a request, response or
// control file.
std::string TemporaryName(const std::string& dir) {
  static std::atomic<uint64_t> sequence{0};
  const uint64_t n = sequence.fetch_add(1, std::memory_order_relaxed);
  return dir + ".velstore-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(::GetCurrentThreadId()) + "-" + std::to_string(n) + ".tmp";
}

[[noreturn]] void ThrowCannotCreate(const std::string& path, DWORD error) {
  throw std::runtime_error("Cannot create file \"" + path + "\". " + SystemErrorText(error));
}

}  // namespace

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  for (std::size_t i = RootLength(path); i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i == 0 || IsSeparator(path[i - 1])) continue;
      const std::string prefix = path.substr(0, i);
      if (!DirectoryExists(prefix) && !::CreateDirectoryA(prefix.c_str(), nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
    }
  }
  return DirectoryExists(path);
}

std::string ExecutablePath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ReadWholeFile(const std::string& path) {
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    throw std::runtime_error("Cannot open file \"" + path + "\". " + LastErrorText());
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      throw std::runtime_error("Cannot read file \"" + path + "\". " + LastErrorText());
    }
    if (got == 0) break;
    content.append(chunk, got);
  }
  return content;
}

void AppendToFile(const std::string& path, std::string_view data) {
  // FILE_APPEND_DATA alone: every write goes to the end of the file.
  ScopedHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) ThrowCannotCreate(path, ::GetLastError());
  if (const DWORD error = WriteAll(file.get(), data); error != 0) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " + SystemErrorText(error));
  }
  if (!file.Close()) {
    throw std::runtime_error("Cannot write file \"" + path + "\". " + LastErrorText());
  }
}

void WriteFileReplacing(const std::string& path, std::string_view data) {
  const std::string dir = DirectoryPart(path);
  const std::string dir_prefix = dir.empty() ? std::string() : WithTrailingDelimiter(dir);

  // A leftover of a crashed process may hold a name; take the next one.
  std::string temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TemporaryName(dir_prefix);
    // No sharing while the response is written.
    raw = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (raw == INVALID_HANDLE_VALUE) ThrowCannotCreate(path, error);
  ScopedHandle file(raw);

  error = WriteAll(file.get(), data);
  if (error == 0 && !::FlushFileBuffers(file.get())) error = ::GetLastError();
  if (error == 0 && !file.Close()) error = ::GetLastError();
  if (error == 0 && !::MoveFileExA(temp.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
  }
  if (error != 0) {
    file.Close();
    ::DeleteFileA(temp.c_str());
    ThrowCannotCreate(path, error);
  }
}

bool RemoveFile(const std::string& path) {
  if (::DeleteFileA(path.c_str())) return true;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
