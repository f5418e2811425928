// The activity log: one time-stamped entry per call, shared by every thread.
#ifndef VELSTORE_COMMON_ACTIVITY_LOG_H_
#define VELSTORE_COMMON_ACTIVITY_LOG_H_

#include <string_view>

// Appends "dd/mm/yyyy hh:nn:ss>" + text + CR LF to the log when LOGGING is on.
// Never throws; an entry that cannot be written is dropped.
void Log(std::string_view text);

#endif  // VELSTORE_COMMON_ACTIVITY_LOG_H_
