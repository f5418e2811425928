// Directory search with a wildcard pattern over every kind of entry.
// Platform implementation in directory_search_posix.cc.
#ifndef VELSTORE_COMMON_DIRECTORY_SEARCH_H_
#define VELSTORE_COMMON_DIRECTORY_SEARCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FoundEntry {
  std::string name;
  // Identity and last modification of the entry, so that a caller can
  // recognise the same unchanged entry in a later search. (A change of
  // permissions or owner alone does not count as a change.)
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;

  bool SameStamp(const FoundEntry& other) const {
    return device == other.device && inode == other.inode && modified_ns == other.modified_ns;
  }
};

// The entries of `directory` whose names match `pattern` ("*" any run of
// characters, "?" exactly one; letter case ignored), files, directories and
// hidden entries alike, sorted by name. Absent when the directory cannot be
// read (which a caller may want to tell from a directory without matches).
std::optional<std::vector<FoundEntry>> FindEntries(const std::string& directory,
                                                   std::string_view pattern);

#endif  // VELSTORE_COMMON_DIRECTORY_SEARCH_H_
