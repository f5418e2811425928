// Reading the separators out of the strftime-style date and time formats a
// POSIX locale publishes (nl_langinfo D_FMT and T_FMT).
#ifndef VELSTORE_COMMON_LOCALE_FORMATS_H_
#define VELSTORE_COMMON_LOCALE_FORMATS_H_

#include <string_view>

// The separator a date or time format puts between its fields: the first
// literal character that is printable ASCII but neither a letter nor a digit,
// or the separator implied by a combined conversion that comes first (%D "/",
// %F "-", %T %R %r ":"). `fallback` when the format has neither (a missing
// format, blanks only, or separators outside ASCII).
char SeparatorInTimeFormat(std::string_view format, char fallback);

#endif  // VELSTORE_COMMON_LOCALE_FORMATS_H_
