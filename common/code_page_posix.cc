/*
 * Converts texts between the locale's code page and UTF-8 with iconv. Each public call with
 * non-empty text builds a fresh Converter for one direction and converts the whole text in one
 * pass. The Converter's destructor closes the descriptor. Empty text returns empty without opening
 * anything. A failed open, an invalid or incomplete sequence, or any irreversible conversion
 * throws CodePageError.
 */
#include "common/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace {

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : to_(to), from_(from), cd_(::iconv_open(to.c_str(), from.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw CodePageError("Cannot convert texts from " + from + " to " + to +
                          ": " + std::strerror(errno));
    }
  }
  ~Converter() { ::iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view text) {
    std::string out;
    // The buffer starts at four output bytes per input byte plus 16, so a 3-byte text gets 28;
    // E2BIG doubles it below.
    out.resize(text.size() * 4 + 16);
    char* in_ptr = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
      const std::size_t rc = ::iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      if (rc == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) {
          // iconv has already moved both pointers past what fit, so only the write position and
          // free space are rebuilt after a resize that may move the buffer: 28 bytes with 5 left
          // become 56 with 33 left.
          const std::size_t used = out.size() - out_left;
          out.resize(out.size() * 2);
          out_ptr = out.data() + used;
          out_left = out.size() - used;
          continue;
        }
        // in_ptr stops at the offending sequence, so a 10-byte text with 4 bytes unread is
        // reported at byte 6.
        const std::size_t offset = text.size() - in_left;
        throw CodePageError("Text cannot be converted from " + from_ + " to " +
                            to_ + " at byte " + std::to_string(offset));
      }
      if (rc > 0) {
        // iconv counts irreversible conversions: a character was replaced.
        throw CodePageError("Text cannot be converted exactly from " + from_ +
                            " to " + to_);
      }
    }
    out.resize(out.size() - out_left);
    return out;
  }

 private:
  std::string to_;
  std::string from_;
  iconv_t cd_;
};

}  // namespace

std::string SystemCodePageName() {
  const char* codeset = ::nl_langinfo(CODESET);
  // A null or empty codeset falls back to the ASCII codeset name.
  return (codeset != nullptr && *codeset != '\0') ? codeset : "ANSI_X3.4-1968";
}

std::string SystemToUtf8(std::string_view text) {
  if (text.empty()) return {};
  return Converter("UTF-8", SystemCodePageName()).Convert(text);
}

std::string Utf8ToSystem(std::string_view text) {
  if (text.empty()) return {};
  return Converter(SystemCodePageName(), "UTF-8").Convert(text);
}
