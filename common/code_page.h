// Conversion between the system's 8-bit texts (in the code page of the
// process locale) and the UTF-8 the store speaks. A text that cannot be
// converted exactly raises CodePageError; nothing is ever substituted.
#ifndef VELSTORE_COMMON_CODE_PAGE_H_
#define VELSTORE_COMMON_CODE_PAGE_H_

#include <stdexcept>
#include <string>
#include <string_view>

class CodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Name of the code page of the process locale (for messages).
std::string SystemCodePageName();

std::string SystemToUtf8(std::string_view text);
std::string Utf8ToSystem(std::string_view text);

#endif  // VELSTORE_COMMON_CODE_PAGE_H_
