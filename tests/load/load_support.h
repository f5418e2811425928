// Helpers of the load and fault tests: request counts scaled for slow
// (sanitized) builds, request texts and names, and looks at the exchange
// directories that do not list thousands of files every few milliseconds.
#ifndef VELSTORE_TESTS_LOAD_LOAD_SUPPORT_H_
#define VELSTORE_TESTS_LOAD_LOAD_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bridge_process.h"

// The factor VELSTORE_LOAD_SCALE gives (a positive decimal number, 1 when
// unset). Throws std::invalid_argument for any other value, so that a
// mistyped setting cannot quietly shrink a test.
double LoadScale();

// `count` times LoadScale(), rounded, and never below `minimum`.
int Scaled(int count, int minimum);

// Request file name number `n` of a series: prefix, n in eight digits,
// ".12Q" (prefix "L", 7 gives "L0000007.12Q").
std::string RequestName(std::string_view prefix, int n);
// The response file name that answers `request_name`: its last character
// replaced by "R".
std::string ResponseNameFor(std::string_view request_name);

// A framed request with an empty URL field: 0x02 id 0x1C 0x1C function
// 0x1C "XML;" argument 0x03.
std::string RequestText(std::string_view id, std::string_view function,
                        std::string_view argument);

// The argument the tests send with request `name`; it names the request, so
// that the store can tell the requests apart.
std::string ArgumentFor(std::string_view name);

// The request name inside an argument made by ArgumentFor; empty when there
// is none.
std::string NameInArgument(std::string_view argument);

// Polls `done` every `period`; false when it does not hold before `timeout`.
bool WaitSlowly(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds period = std::chrono::milliseconds(200));

// Number of entries in `dir` whose names do not start with "." (0 when it
// cannot be read).
std::size_t CountVisible(const std::string& dir);
// Names of the entries of `dir` that start with "." (temporary files).
std::vector<std::string> HiddenNames(const std::string& dir);

// True while the process `pid` (a child of this process) has not ended.
bool StillRunning(pid_t pid);

#endif  // VELSTORE_TESTS_LOAD_LOAD_SUPPORT_H_
