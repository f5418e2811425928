// Path conventions of the platform: the one delimiter the bridge appends to
// directories and the characters that end a path's directory part.
#ifndef VELSTORE_COMMON_PATH_RULES_H_
#define VELSTORE_COMMON_PATH_RULES_H_

#include <string_view>

#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
// Characters after which a file-name part begins (backslash, drive colon).
inline constexpr std::string_view kDirectoryEnders = "\\:";
#else
inline constexpr char kPathDelimiter = '/';
inline constexpr std::string_view kDirectoryEnders = "/";
#endif

#endif  // VELSTORE_COMMON_PATH_RULES_H_
