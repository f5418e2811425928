// The systemd unit that registers the process's services: one unit for the
// one shared process, started by the executable's full path with no
// arguments. Installed into /etc/systemd/system, or into the directory named
// by VELSTORE_UNIT_DIR.
#ifndef VELSTORE_HOST_SYSTEMD_UNIT_POSIX_H_
#define VELSTORE_HOST_SYSTEMD_UNIT_POSIX_H_

#include <string>
#include <string_view>
#include <vector>

class HostedService;

inline constexpr char kUnitFileName[] = "velstoresvc.service";
inline constexpr char kDefaultUnitDirectory[] = "/etc/systemd/system";
inline constexpr char kUnitDirectoryVariable[] = "VELSTORE_UNIT_DIR";

// The unit file's text. Throws std::invalid_argument for an executable path
// that cannot be written into a unit (a line break in it).
std::string SystemdUnitText(const std::vector<HostedService*>& services,
                            std::string_view executable_path);

// `path` as one ExecStart word: specifier and variable characters doubled,
// quoted when it holds blanks, quotes or backslashes.
std::string UnitCommandWord(std::string_view path);

#endif  // VELSTORE_HOST_SYSTEMD_UNIT_POSIX_H_
