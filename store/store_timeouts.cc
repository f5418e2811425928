/*
 * Keeps the process-wide store time-outs behind one mutex. Clients copy them through
 * CurrentStoreTimeouts, while tests and the environment hook replace them. ParseStoreTimeouts
 * requires both halves to be positive whole milliseconds before anything is stored, so a malformed
 * value leaves the previous time-outs in place.
 */
#include "store/store_timeouts.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::mutex timeouts_lock;
StoreTimeouts timeouts;

std::optional<std::chrono::milliseconds> ParseMilliseconds(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars accepts a leading minus but no plus sign or spaces. stop != end rejects trailing
  // text such as "30s", and value <= 0 rejects zero and negative numbers.
  if (text.empty() || error != std::errc() || stop != end || value <= 0) return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

StoreTimeouts CurrentStoreTimeouts() {
  const std::lock_guard<std::mutex> guard(timeouts_lock);
  return timeouts;
}

void SetStoreTimeoutsForTesting(const StoreTimeouts& replacement) {
  const std::lock_guard<std::mutex> guard(timeouts_lock);
  timeouts = replacement;
}

std::optional<StoreTimeouts> ParseStoreTimeouts(std::string_view text) {
  // Only the first comma splits the text, so "1,2,3" fails because "2,3" is not a number.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto connect = ParseMilliseconds(text.substr(0, comma));
  const auto stall = ParseMilliseconds(text.substr(comma + 1));
  if (!connect || !stall) return std::nullopt;
  return StoreTimeouts{*connect, *stall};
}

void LoadStoreTimeoutsFromEnvironment() {
  const char* value = std::getenv(kStoreTimeoutsVariable);
  if (value == nullptr) return;
  const std::optional<StoreTimeouts> parsed = ParseStoreTimeouts(value);
  if (!parsed) {
    throw std::invalid_argument(std::string(kStoreTimeoutsVariable) + " must be \"connect_ms,stall_ms\", not \"" +
                                value + "\"");
  }
  const std::lock_guard<std::mutex> guard(timeouts_lock);
  timeouts = *parsed;
}
