#include "common/local_clock.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <ctime>
#include <mutex>

#include "common/locale_formats.h"

namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

std::function<double()>& TestClock() {
  static std::function<double()> clock;
  return clock;
}

// The separator in one of the date and time formats of the regional
// settings the process runs under: the locale its environment names (LC_ALL,
// LC_TIME, LANG), read without changing the process's global C locale. A
// locale that is not installed counts as the C locale.
char EnvironmentSeparator(nl_item item, char fallback) {
  const locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return fallback;
  const char* format = ::nl_langinfo_l(item, locale);
  const char separator =
      SeparatorInTimeFormat(format == nullptr ? "" : format, fallback);
  ::freelocale(locale);
  return separator;
}

}  // namespace

LocalDateTime LocalNow() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  struct tm tm {};
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &tm);
  LocalDateTime now;
  now.year = tm.tm_year + 1900;
  now.month = tm.tm_mon + 1;
  now.day = tm.tm_mday;
  now.hour = tm.tm_hour;
  now.minute = tm.tm_min;
  now.second = tm.tm_sec;
  now.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

double LocalNowInDays() {
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    if (TestClock()) return TestClock()();
  }
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  struct tm tm {};
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &tm);
  // Days from 30 Dec 1899 to the Unix epoch, then local seconds since it.
  const double local_seconds =
      static_cast<double>(seconds) + static_cast<double>(tm.tm_gmtoff) +
      static_cast<double>(tv.tv_usec) / 1e6;
  return 25569.0 + local_seconds / 86400.0;
}

char LocaleDateSeparator() { return EnvironmentSeparator(D_FMT, '/'); }

char LocaleTimeSeparator() { return EnvironmentSeparator(T_FMT, ':'); }

void SetDaysClockForTesting(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  TestClock() = std::move(clock);
}
