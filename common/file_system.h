// File-system operations the bridge needs, behind one small interface so the
// platform implementation (file_system_posix.cc) can have a Windows twin.
// Files are created with the permissions the process's umask allows.
#ifndef VELSTORE_COMMON_FILE_SYSTEM_H_
#define VELSTORE_COMMON_FILE_SYSTEM_H_

#include <string>
#include <string_view>

// True when `path` names an existing directory (a trailing delimiter is fine).
bool DirectoryExists(const std::string& path);

// Creates `path` with every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Full path of the running executable.
std::string ExecutablePath();

// The whole content of a regular file (symbolic links followed). Throws
// std::runtime_error when it cannot be opened or read, or is no regular file
// (a directory, a named pipe, a device); opening never blocks.
std::string ReadWholeFile(const std::string& path);

// Appends `data` to the file, creating it when absent, with one write to a
// file opened for appending, and closes it again. Throws std::runtime_error
// when the file cannot be opened or the data cannot be written.
void AppendToFile(const std::string& path, std::string_view data);

// Writes `data` as the file `path`, replacing any file of that name, so that
// the name never shows partial content: the data goes to a hidden temporary
// file in the same directory (named ".velstore-...tmp", unique per process,
// thread and call), is flushed to disk and renamed into place. On failure
// the temporary file is removed and std::runtime_error is thrown with the
// text: Cannot create file "<path>". <reason>
void WriteFileReplacing(const std::string& path, std::string_view data);

// Deletes a file; true when it is gone afterwards (also when it was absent).
bool RemoveFile(const std::string& path);

#endif  // VELSTORE_COMMON_FILE_SYSTEM_H_
