// The time-outs of every store call, kept in one place. By default a call
// must connect within 60 s and fails when sending or receiving makes no
// progress for 30 s; a call that keeps progressing has no overall limit.
//
// Test hook: the environment variable VELSTORE_STORE_TIMEOUTS_MS, set to
// "connect_ms,stall_ms", replaces the defaults when InitStoreClientLibraries
// runs, so that end-to-end tests can shorten them for the real executable.
#ifndef VELSTORE_STORE_STORE_TIMEOUTS_H_
#define VELSTORE_STORE_STORE_TIMEOUTS_H_

#include <chrono>
#include <optional>
#include <string_view>

struct StoreTimeouts {
  std::chrono::milliseconds connect{60000};
  // No progress for this long fails a send or a receive. The HTTP layer may
  // only count whole seconds; it then rounds up.
  std::chrono::milliseconds stall{30000};
};

inline constexpr const char* kStoreTimeoutsVariable = "VELSTORE_STORE_TIMEOUTS_MS";

// The time-outs new clients take.
StoreTimeouts CurrentStoreTimeouts();

// Replaces the time-outs for clients bound from now on. For tests only.
void SetStoreTimeoutsForTesting(const StoreTimeouts& timeouts);

// Reads "connect_ms,stall_ms": two positive decimal numbers of milliseconds.
// Absent for anything else.
std::optional<StoreTimeouts> ParseStoreTimeouts(std::string_view text);

// Applies VELSTORE_STORE_TIMEOUTS_MS when it is set; throws
// std::invalid_argument when it is set but malformed.
void LoadStoreTimeoutsFromEnvironment();

#endif  // VELSTORE_STORE_STORE_TIMEOUTS_H_
