// What a store call makes of the HTTP answer it got, without any network:
// the result text, or the error the call fails with.
#ifndef VELSTORE_STORE_SOAP_RESPONSE_H_
#define VELSTORE_STORE_SOAP_RESPONSE_H_

#include <string>
#include <string_view>

#include "store/http_transport.h"

// In this order: a status of 300 or more other than 500 fails naming the
// status text, the code and `url`; a content type of exactly "text/plain" or
// "text/html" (letter case ignored) fails; otherwise the body is read as a
// SOAP envelope (ReadSoapResult). Throws StoreCallError or StoreFaultError.
std::string InterpretStoreResponse(const HttpResponse& response, std::string_view url);

#endif  // VELSTORE_STORE_SOAP_RESPONSE_H_
