/*
 * Turns the store's HTTP answer into the call's result text or a StoreCallError; status 500 is let
 * through because SOAP 1.1 servers report faults with it, so the fault is read from the body.
 */
#include "store/soap_response.h"

#include "common/TextUtils.h"
#include "store/soap_xml.h"
#include "store/store_errors.h"

std::string InterpretStoreResponse(const HttpResponse& response, std::string_view url) {
  if (response.status >= 300 && response.status != 500) {
    const std::string reason = response.reason.empty() ? "HTTP error" : response.reason;
    throw StoreCallError(reason + " (HTTP status " + std::to_string(response.status) + ") from " +
                         std::string(url));
  }
  // A type with parameters, such as "text/html; charset=utf-8", does not match and is read as XML.
  if (SameTextIgnoringCase(response.content_type, "text/plain") ||
      SameTextIgnoringCase(response.content_type, "text/html")) {
    throw StoreCallError("The store answered with content type " + response.content_type +
                         " (HTTP status " + std::to_string(response.status) + ") from " +
                         std::string(url) + " instead of a SOAP message");
  }
  return ReadSoapResult(response.body);
}
