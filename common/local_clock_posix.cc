#include "common/local_clock.h"

#include <langinfo.h>
#include <sys/time.h>

#include <ctime>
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

// The first character of a locale format that is neither a conversion nor a
// digit or letter: the separator the format puts between its fields.
char SeparatorOf(const char* format, char fallback) {
  if (format == nullptr) return fallback;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%') {
      if (p[1] == '\0') break;
      ++p;
      if (*p == 'E' || *p == 'O') {
        if (p[1] == '\0') break;
        ++p;
      }
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c > 0x20 && c < 0x80 && !(c >= '0' && c <= '9') &&
        !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
      return *p;
    }
  }
  return fallback;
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

char LocaleDateSeparator() { return SeparatorOf(::nl_langinfo(D_FMT), '/'); }

char LocaleTimeSeparator() { return SeparatorOf(::nl_langinfo(T_FMT), ':'); }

void SetDaysClockForTesting(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  TestClock() = std::move(clock);
}
