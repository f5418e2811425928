// ArgumentOf over XmlLite: the text of the fourth element of the request
// (Envelope, Body, the operation, the argument element), each the first
// element inside the one before.
#include <objbase.h>
#include <windows.h>
#include <xmllite.h>

#include "support/soap_replies.h"

namespace {

// Holds one COM interface pointer and calls Release on scope exit; a creating call fills it
// through &ptr.
template <typename T>
struct Released {
  T* ptr = nullptr;
  Released() = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (ptr != nullptr) ptr->Release();
  }
};

// Converts length UTF-16 units to UTF-8 in two calls: the first measures and the second writes. A
// failed measure yields an empty string.
std::string Utf8(const wchar_t* text, UINT length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ArgumentOf(const RecordedRequest& request) {
  Released<IStream> stream;
  // Copies the body into a memory stream that owns its HGLOBAL, then rewinds it, because the
  // reader starts at the current position.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream.ptr))) return {};
  ULONG written = 0;
  stream.ptr->Write(request.body.data(), static_cast<ULONG>(request.body.size()), &written);
  const LARGE_INTEGER start{};
  stream.ptr->Seek(start, STREAM_SEEK_SET, nullptr);
  Released<IXmlReader> reader;
  if (FAILED(::CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.ptr), nullptr)) ||
      FAILED(reader.ptr->SetInput(stream.ptr))) {
    return {};
  }
  // depth counts opened elements (1 Envelope, 2 Body, 3 the operation, 4 the argument) and never
  // goes down, because the first end tag ends the scan.
  int depth = 0;
  std::string text;
  XmlNodeType type;
  while (reader.ptr->Read(&type) == S_OK) {
    if (type == XmlNodeType_Element) {
      if (depth == 4) return {};  // the argument holds elements: not ours
      ++depth;
      // An empty element produces no EndElement, so it is answered as empty right away.
      if (reader.ptr->IsEmptyElement()) return {};
    } else if (type == XmlNodeType_EndElement) {
      // The first end tag decides: at depth 4 it closes the argument and its text is returned; any
      // earlier one means a level had no child element.
      return depth == 4 ? text : std::string();
    } else if (depth == 4 && (type == XmlNodeType_Text || type == XmlNodeType_Whitespace ||
                              type == XmlNodeType_CDATA)) {
      const wchar_t* value = nullptr;
      UINT length = 0;
      // Text can arrive in several nodes (text, whitespace, CDATA), so each piece is appended.
      reader.ptr->GetValue(&value, &length);
      text += Utf8(value, length);
    }
  }
  return {};
}
