// Local time with milliseconds and the date and time separators of the
// process locale; platform implementation in local_clock_posix.cc.
#ifndef VELSTORE_COMMON_LOCAL_CLOCK_H_
#define VELSTORE_COMMON_LOCAL_CLOCK_H_

#include <functional>

struct LocalDateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

LocalDateTime LocalNow();

// The current local date-time in days (the day count since 30 Dec 1899 plus
// the fraction of the day), as the periodic directory re-check compares it.
double LocalNowInDays();

// Date and time separators of the regional settings the process runs under,
// that is the locale its environment names (LC_ALL, LC_TIME, LANG); '/' and
// ':' under the C locale or when that locale is not installed.
char LocaleDateSeparator();
char LocaleTimeSeparator();

// Lets tests replace the clock in days; an empty function restores the real one.
void SetDaysClockForTesting(std::function<double()> clock);

#endif  // VELSTORE_COMMON_LOCAL_CLOCK_H_
