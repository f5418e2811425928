// File-system operations the bridge needs, behind one small interface so the
// platform implementation (file_system_posix.cc) can have a Windows twin.
#ifndef VELSTORE_COMMON_FILE_SYSTEM_H_
#define VELSTORE_COMMON_FILE_SYSTEM_H_

#include <string>

// True when `path` names an existing directory (a trailing delimiter is fine).
bool DirectoryExists(const std::string& path);

// Creates `path` with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Full path of the running executable.
std::string ExecutablePath();

#endif  // VELSTORE_COMMON_FILE_SYSTEM_H_
