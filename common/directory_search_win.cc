// Directory search with FindFirstFileA: the system matches the pattern, so a
// name also matches through its short 8.3 alias, and every kind of entry
// (read-only, hidden, system, archive files and directories) is returned.
#include "common/directory_search.h"

#include <windows.h>

#include <algorithm>

#include "common/path_rules.h"

namespace {

class SearchHandle {
 public:
  explicit SearchHandle(HANDLE handle) : handle_(handle) {}
  ~SearchHandle() {
    if (valid()) ::FindClose(handle_);
  }
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<std::vector<FoundEntry>> FindEntries(const std::string& directory,
                                                   std::string_view pattern) {
  if (directory.empty()) return std::nullopt;
  std::vector<FoundEntry> found;
  const std::string query = WithTrailingDelimiter(directory) + std::string(pattern);
  WIN32_FIND_DATAA data{};
  const SearchHandle search(::FindFirstFileA(query.c_str(), &data));
  if (!search.valid()) {
    // No match in a readable directory is an empty result, not a failure.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return found;
    return std::nullopt;
  }
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    FoundEntry item;
    item.name = name;
    // The search gives no file identity; creation time and size stand in for
    // it, the last write time for the last modification.
    item.device = Ticks(data.ftCreationTime);
    item.inode = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    item.modified_ns = static_cast<int64_t>(Ticks(data.ftLastWriteTime) & 0x7FFFFFFFFFFFFFFFull);
    found.push_back(std::move(item));
  } while (::FindNextFileA(search.get(), &data));
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return found;
}
