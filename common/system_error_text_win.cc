/*
 * Turns a Windows error code into the system's message text. FormatMessageA allocates the buffer,
 * LocalBuffer frees it on every return path, and trailing line breaks, spaces and full stops are
 * stripped.
 */
#include "common/system_error_text_win.h"

#include <windows.h>

namespace {

// Frees a buffer that FormatMessageA allocated.
struct LocalBuffer {
  char* text = nullptr;
  LocalBuffer() = default;
  LocalBuffer(const LocalBuffer&) = delete;
  LocalBuffer& operator=(const LocalBuffer&) = delete;
  ~LocalBuffer() {
    if (text != nullptr) ::LocalFree(text);
  }
};

}  // namespace

std::string SystemErrorText(unsigned long code, void* module) {
  LocalBuffer buffer;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length =
      ::FormatMessageA(flags, module, code, 0, reinterpret_cast<char*>(&buffer.text), 0, nullptr);
  if (length == 0 || buffer.text == nullptr) return "error " + std::to_string(code);
  std::string text(buffer.text, length);
  // Trailing characters are dropped one at a time, so "Access is denied.\r\n" ends as "Access is
  // denied", and a text made only of such characters falls back to "error <code>".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}
