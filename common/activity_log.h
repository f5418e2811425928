// The activity log: one time-stamped entry per call, shared by every thread.
#ifndef VELSTORE_COMMON_ACTIVITY_LOG_H_
#define VELSTORE_COMMON_ACTIVITY_LOG_H_

#include <string>
#include <string_view>

#include "common/local_clock.h"

// File name of the log in the executable's directory when the settings name
// no other.
inline constexpr std::string_view kDefaultLogFileName = "velStorelog.txt";

// Appends "dd/mm/yyyy hh:nn:ss>" + text + CR LF to Settings.LogFile when
// Settings.LOGGING is on, creating the file and its missing directories.
// Calls from all threads are serialised; each entry is one append to a file
// opened and closed for it. Never throws; an entry that cannot be written
// is dropped.
void Log(std::string_view text);

// When on, every entry Log makes is also written to standard output (the
// console mode of the service host).
void SetLogEchoToStdout(bool on);

// "dd/mm/yyyy hh:nn:ss" with the given date and time separators.
std::string FormatLogTimeStamp(const LocalDateTime& t, char date_separator,
                               char time_separator);

#endif  // VELSTORE_COMMON_ACTIVITY_LOG_H_
