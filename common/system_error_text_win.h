// The system's text for a Windows error code (GetLastError), for messages.
#ifndef VELSTORE_COMMON_SYSTEM_ERROR_TEXT_WIN_H_
#define VELSTORE_COMMON_SYSTEM_ERROR_TEXT_WIN_H_

#include <string>

// The message the system has for `code`, without its final line break and
// full stop; "error <code>" when it has none. `module` (an HMODULE, may be
// null) is searched as well, for codes of libraries such as WinHTTP.
std::string SystemErrorText(unsigned long code, void* module = nullptr);

#endif  // VELSTORE_COMMON_SYSTEM_ERROR_TEXT_WIN_H_
