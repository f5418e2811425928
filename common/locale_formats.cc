#include "common/locale_formats.h"

namespace {

bool IsSeparatorChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  const bool digit = u >= '0' && u <= '9';
  const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
  return u > 0x20 && u < 0x80 && !digit && !letter;
}

// The separator a combined conversion prints, or '\0'.
char ImpliedSeparator(char conversion) {
  switch (conversion) {
    case 'D':  // %m/%d/%y
      return '/';
    case 'F':  // %Y-%m-%d
      return '-';
    case 'T':  // %H:%M:%S
    case 'R':  // %H:%M
    case 'r':  // %I:%M:%S %p
      return ':';
    default:
      return '\0';
  }
}

}  // namespace

char SeparatorInTimeFormat(std::string_view format, char fallback) {
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i++];
    if (c != '%') {
      if (IsSeparatorChar(c)) return c;
      continue;
    }
    // A conversion: flags, a field width, an E or O modifier, then its letter.
    while (i < format.size() && std::string_view("-_0^#").find(format[i]) !=
                                    std::string_view::npos) {
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    const char implied = ImpliedSeparator(format[i++]);
    if (implied != '\0') return implied;
  }
  return fallback;
}
