// Local time from GetLocalTime; the separators from the user's regional
// settings (GetLocaleInfoA with LOCALE_SDATE and LOCALE_STIME).
#include "common/local_clock.h"

#include <windows.h>

#include <mutex>

namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

std::function<double()>& TestClock() {
  static std::function<double()> clock;
  return clock;
}

// Days from 1 Jan 1601, where FILETIME counts from, to 30 Dec 1899.
constexpr double kFileTimeDaysTo1899 = 109205.0;
constexpr double kTicksPerDay = 864000000000.0;  // 100-nanosecond ticks

// The one-character separator the user's regional settings give for `type`;
// `fallback` when there is none or it is not a single printable ASCII
// character.
char RegionalSeparator(LCTYPE type, char fallback) {
  char buffer[8] = {};
  const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  // n counts the terminating NUL.
  if (n != 2) return fallback;
  const auto c = static_cast<unsigned char>(buffer[0]);
  return c > 0x20 && c < 0x7F ? buffer[0] : fallback;
}

}  // namespace

LocalDateTime LocalNow() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  LocalDateTime now;
  now.year = st.wYear;
  now.month = st.wMonth;
  now.day = st.wDay;
  now.hour = st.wHour;
  now.minute = st.wMinute;
  now.second = st.wSecond;
  now.millisecond = st.wMilliseconds;
  return now;
}

double LocalNowInDays() {
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    if (TestClock()) return TestClock()();
  }
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  // The local wall time counted as if it were a FILETIME.
  FILETIME ft{};
  ::SystemTimeToFileTime(&st, &ft);
  const auto ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(ticks) / kTicksPerDay - kFileTimeDaysTo1899;
}

char LocaleDateSeparator() { return RegionalSeparator(LOCALE_SDATE, '/'); }

char LocaleTimeSeparator() { return RegionalSeparator(LOCALE_STIME, ':'); }

void SetDaysClockForTesting(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  TestClock() = std::move(clock);
}
