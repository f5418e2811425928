// The errors of the store client. A binding failure and a call failure are
// different types, so that the caller can answer them differently; a SOAP
// fault is a call failure that also carries the fault's other parts.
#ifndef VELSTORE_STORE_STORE_ERRORS_H_
#define VELSTORE_STORE_STORE_ERRORS_H_

#include <stdexcept>
#include <string>

// BindStoreService could not bind a client to the given URL.
class StoreBindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A store operation failed: transport, HTTP status or an unusable response.
class StoreCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store answered with a SOAP fault. The message is the fault's
// faultstring, unchanged; the other parts are kept as the store sent them
// (detail as the XML of its content, or its text).
class StoreFaultError : public StoreCallError {
 public:
  StoreFaultError(const std::string& faultstring, std::string code,
                  std::string actor, std::string detail_xml)
      : StoreCallError(faultstring),
        faultcode(std::move(code)),
        faultactor(std::move(actor)),
        detail(std::move(detail_xml)) {}

  std::string faultcode;
  std::string faultactor;
  std::string detail;
};

#endif  // VELSTORE_STORE_STORE_ERRORS_H_
