#include "common/local_clock.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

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

struct Separators {
  char date = '/';
  char time = ':';
};

// The separators of the date and time formats of the regional settings the
// process runs under: the locale its environment names (LC_ALL, LC_TIME,
// LANG), read without changing the process's global C locale. A locale that
// is not installed counts as the C locale. `lasting` tells whether the
// answer holds as long as the environment does (not after a failure such as
// a lack of memory).
Separators LoadSeparators(bool& lasting) {
  Separators separators;
  const locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  lasting = locale != static_cast<locale_t>(0) || errno == ENOENT;
  if (locale == static_cast<locale_t>(0)) return separators;
  const char* date_format = ::nl_langinfo_l(D_FMT, locale);
  separators.date = SeparatorInTimeFormat(date_format == nullptr ? "" : date_format, separators.date);
  const char* time_format = ::nl_langinfo_l(T_FMT, locale);
  separators.time = SeparatorInTimeFormat(time_format == nullptr ? "" : time_format, separators.time);
  ::freelocale(locale);
  return separators;
}

// The environment variables that decide which locale LoadSeparators reads,
// joined with NUL bytes (which no value holds).
std::string LocaleEnvironment() {
  std::string key;
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) key += value;
    key += '\0';
  }
  return key;
}

// Every log entry needs both separators. Loading a locale costs far more
// than the entry itself, so they are loaded again only when the variables
// that choose the locale have changed.
Separators EnvironmentSeparators() {
  static std::mutex lock;
  static std::string loaded_for;
  static std::optional<Separators> loaded;
  std::string key = LocaleEnvironment();
  std::lock_guard<std::mutex> guard(lock);
  if (loaded && key == loaded_for) return *loaded;
  bool lasting = false;
  const Separators separators = LoadSeparators(lasting);
  if (lasting) {
    loaded = separators;
    loaded_for = std::move(key);
  } else {
    loaded.reset();
  }
  return separators;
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

char LocaleDateSeparator() { return EnvironmentSeparators().date; }

char LocaleTimeSeparator() { return EnvironmentSeparators().time; }

void SetDaysClockForTesting(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  TestClock() = std::move(clock);
}
