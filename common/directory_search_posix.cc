/*
 * Lists a directory with readdir and keeps the names that fnmatch accepts, ignoring case. It
 * records each kept entry's device, inode and modification time from fstatat, then sorts by name.
 */
#include "common/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<std::vector<FoundEntry>> FindEntries(const std::string& directory,
                                                   std::string_view pattern) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return std::nullopt;
  std::vector<FoundEntry> found;
  const std::string pattern_text(pattern);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // FNM_CASEFOLD makes the match ignore letter case.
    if (::fnmatch(pattern_text.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    FoundEntry item;
    item.name = name;
    struct stat st {};
    // The lookup is relative to the open directory and does not follow a link, so a link gets its
    // own stamp. If it fails, the entry stays with all-zero stamp fields.
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      item.device = static_cast<uint64_t>(st.st_dev);
      item.inode = static_cast<uint64_t>(st.st_ino);
      // tv_sec 2 and tv_nsec 5 give 2000000005.
      item.modified_ns =
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    found.push_back(std::move(item));
  }
  // readdir order is unspecified; the names are sorted by plain byte comparison.
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return found;
}
