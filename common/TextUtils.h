// Small routines on 8-bit texts with which framed texts, settings files and
// function declarations are taken apart. None of them changes its arguments;
// comparisons are byte for byte unless a name says otherwise.
#ifndef VELSTORE_COMMON_TEXTUTILS_H_
#define VELSTORE_COMMON_TEXTUTILS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// S with every occurrence of C removed.
std::string RemoveChar(std::string_view s, char c);
// S with every character that occurs in Chars removed.
std::string RemoveChars(std::string_view s, std::string_view chars);
// The text before the first Sep in S; S whole when Sep is absent or empty.
std::string TextBefore(std::string_view s, std::string_view sep);
// The text after the first Sep in S; empty when Sep is absent or empty.
std::string TextAfter(std::string_view s, std::string_view sep);
// Non-overlapping occurrences of Sep in S counted from the left; 0 for an
// empty Sep.
int CountOccurrences(std::string_view s, std::string_view sep);
// S with every non-overlapping occurrence of Find, counted from the left,
// replaced. An empty Find leaves S unchanged.
std::string ReplaceAll(std::string_view s, std::string_view find,
                       std::string_view replacement);
// Field N (from 1) of S split at Sep; empty when Sep is NUL, S is empty,
// N < 1 or S holds fewer than N-1 separators.
std::string ExtractField(std::string_view s, char sep, int n);

// S without the bytes of code 32 or below at either end.
std::string Trim(std::string_view s);

// Reads a text as a signed 32-bit integer. Leading blanks are skipped, then an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X". Anything else (trailing blanks included), an empty text
// and a decimal number outside the 32-bit range read as 0; hexadecimal digits
// are taken as a 32-bit pattern, so up to eight of them are accepted.
int32_t ReadInt32(std::string_view s);

// Splits a text into lines: a line ends at CR LF, at a lone LF or at a lone CR
// (LF CR is two breaks); empty lines are kept; a break at the very end starts
// no further line; a NUL ends the text.
std::vector<std::string> TextToLines(std::string_view text);
// The lines each followed by CR LF, the last one included.
std::string LinesToText(const std::vector<std::string>& lines);

// ASCII letter case is ignored; every other byte compares exactly.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Name=value lookup: the index of the first line whose text before its first
// "=" equals Name ignoring letter case (nothing trimmed).
std::optional<std::size_t> FindNameIndex(const std::vector<std::string>& lines,
                                         std::string_view name);
// The value (everything after the first "=") of the line FindNameIndex finds.
std::optional<std::string> FindNameValue(const std::vector<std::string>& lines,
                                         std::string_view name);

#endif  // VELSTORE_COMMON_TEXTUTILS_H_
