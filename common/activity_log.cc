#include "common/activity_log.h"

// Interim: entries are dropped until the log writer is in place.
void Log(std::string_view) {}
