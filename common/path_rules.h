// Path conventions of the platform: the one delimiter the bridge appends to
// directories, the characters that end a path's directory part, and the few
// rules built on them. Nothing here touches the file system.
#ifndef VELSTORE_COMMON_PATH_RULES_H_
#define VELSTORE_COMMON_PATH_RULES_H_

#include <string>
#include <string_view>

#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
// Characters after which a file-name part begins (backslash, drive colon).
inline constexpr std::string_view kDirectoryEnders = "\\:";
// Whether "X:" names a drive, whose root keeps its delimiter.
inline constexpr bool kDriveColons = true;
#else
inline constexpr char kPathDelimiter = '/';
inline constexpr std::string_view kDirectoryEnders = "/";
inline constexpr bool kDriveColons = false;
#endif

// True when `path` is empty or ends in a directory ender, i.e. names no file.
inline bool LacksFileNamePart(std::string_view path) {
  return path.empty() ||
         kDirectoryEnders.find(path.back()) != std::string_view::npos;
}

// `path` with kPathDelimiter appended unless it is empty or already ends in it.
inline std::string WithTrailingDelimiter(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != kPathDelimiter) out.push_back(kPathDelimiter);
  return out;
}

// Everything before the last directory ender of `path`, without a final
// delimiter, except that a root keeps it ("/a.txt" gives "/", "C:\a.txt"
// gives "C:\"); a drive colon stays ("D:a.txt" gives "D:"). Empty when the
// path holds no directory ender.
inline std::string DirectoryPart(std::string_view path) {
  const std::size_t at = path.find_last_of(kDirectoryEnders);
  if (at == std::string_view::npos) return {};
  if (path[at] != kPathDelimiter) return std::string(path.substr(0, at + 1));
  const bool root = at == 0 || (kDriveColons && path[at - 1] == ':');
  return std::string(path.substr(0, root ? at + 1 : at));
}

// True when `path` does not depend on the current directory.
inline bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
  return path.starts_with("\\\\") ||
         (path.size() >= 3 && path[1] == ':' && path[2] == '\\');
#else
  return path.starts_with('/');
#endif
}

#endif  // VELSTORE_COMMON_PATH_RULES_H_
