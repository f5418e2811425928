// Interprets arbitrary store answers. The first byte picks the HTTP status,
// the second the content type; the rest is the body. An answer either gives
// a result text in UTF-8 or fails with the store client's own call error;
// anything else (another exception, a crash, a leak) is a fault. A status
// of 200 and a status of 500 must be read alike, and the statuses and
// content types that fail the call must fail it whatever the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "store/soap_response.h"
#include "store/soap_xml.h"
#include "store/store_errors.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr long kStatuses[] = {200, 500, 202, 299, 300, 404, 503};
constexpr std::string_view kContentTypes[] = {
    "text/xml; charset=utf-8", "", "text/plain", "TEXT/HTML", "application/soap+xml",
    "text/plain; charset=utf-8"};

bool FailingStatus(long status) { return status >= 300 && status != 500; }

bool FailingContentType(std::string_view type) {
  return type == "text/plain" || type == "TEXT/HTML";
}

// The result, or absent when the call fails with a store call error.
std::optional<std::string> Interpret(const HttpResponse& response) {
  try {
    return InterpretStoreResponse(response, "http://127.0.0.1/Storews/StoreSrv.asmx");
  } catch (const StoreCallError& e) {
    Require(e.what() != nullptr);
    return std::nullopt;
  }
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitSoapXml();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  HttpResponse response;
  response.status = kStatuses[data[0] % std::size(kStatuses)];
  response.reason = "Reason";
  response.content_type = kContentTypes[data[1] % std::size(kContentTypes)];
  response.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);

  const std::optional<std::string> result = Interpret(response);
  if (FailingStatus(response.status) || FailingContentType(response.content_type)) {
    Require(!result);
    return 0;
  }
  if (result) Require(IsUtf8(*result));

  HttpResponse other = response;
  other.status = response.status == 500 ? 200 : 500;
  Require(Interpret(other) == result);
  return 0;
}
