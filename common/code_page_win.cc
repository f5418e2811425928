// Texts in the system's ANSI code page, converted through UTF-16. Invalid
// input and characters the target code page cannot hold raise CodePageError:
// MB_ERR_INVALID_CHARS on the way in, WC_NO_BEST_FIT_CHARS with
// lpUsedDefaultChar on the way out, so nothing is substituted.
#include "common/code_page.h"

#include <windows.h>

#include <climits>

#include "common/system_error_text_win.h"

namespace {

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw CodePageError("Text too long to convert");
  return static_cast<int>(size);
}

std::wstring ToWide(UINT code_page, std::string_view text, const std::string& name) {
  const int length = CheckedLength(text.size());
  const int wide_length =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide_length <= 0) {
    throw CodePageError("Text cannot be converted from " + name + ": " +
                        SystemErrorText(::GetLastError()));
  }
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                        wide_length);
  return wide;
}

std::string FromWide(UINT code_page, const std::wstring& wide, const std::string& name) {
  const int length = CheckedLength(wide.size());
  // UTF-8 has no default character: invalid input (a lone surrogate) is an
  // error there. Other code pages report a substitution in used_default.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_ptr = utf8 ? nullptr : &used_default;
  const int out_length = ::WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0,
                                               nullptr, used_default_ptr);
  if (out_length <= 0) {
    throw CodePageError("Text cannot be converted to " + name + ": " +
                        SystemErrorText(::GetLastError()));
  }
  if (used_default) throw CodePageError("Text cannot be converted exactly to " + name);
  std::string out(static_cast<std::size_t>(out_length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), length, out.data(), out_length, nullptr,
                        nullptr);
  return out;
}

}  // namespace

std::string SystemCodePageName() { return "CP" + std::to_string(::GetACP()); }

std::string SystemToUtf8(std::string_view text) {
  if (text.empty()) return {};
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8) {
    // Checked all the same: the text must be valid UTF-8.
    return FromWide(CP_UTF8, ToWide(CP_UTF8, text, "UTF-8"), "UTF-8");
  }
  return FromWide(CP_UTF8, ToWide(code_page, text, SystemCodePageName()), "UTF-8");
}

std::string Utf8ToSystem(std::string_view text) {
  if (text.empty()) return {};
  return FromWide(::GetACP(), ToWide(CP_UTF8, text, "UTF-8"), SystemCodePageName());
}
