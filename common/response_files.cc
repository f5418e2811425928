#include "common/response_files.h"

// Interim: responses are dropped until the response writer is in place.
void WriteResponseFile(std::string_view) {}

std::string MakeUniqueName() { return {}; }
