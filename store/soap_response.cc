#include "store/soap_response.h"

#include "store/soap_xml.h"
#include "store/store_errors.h"

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string InterpretStoreResponse(const HttpResponse& response, std::string_view url) {
  if (response.status >= 300 && response.status != 500) {
    const std::string reason = response.reason.empty() ? "HTTP error" : response.reason;
    throw StoreCallError(reason + " (HTTP status " + std::to_string(response.status) + ") from " +
                         std::string(url));
  }
  if (EqualsIgnoringCase(response.content_type, "text/plain") ||
      EqualsIgnoringCase(response.content_type, "text/html")) {
    throw StoreCallError("The store answered with content type " + response.content_type +
                         " (HTTP status " + std::to_string(response.status) + ") from " +
                         std::string(url) + " instead of a SOAP message");
  }
  return ReadSoapResult(response.body);
}
