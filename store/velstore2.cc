/*
 * Implements StoreSrvSoap over HTTP. BindStoreService checks the URL's scheme and parses the URL
 * before it builds a StoreClient. Each Invoke builds a SOAP envelope for one entry of
 * kStoreOperations, posts it on the client's own connection and hands the reply to
 * InterpretStoreResponse. Operations are found by exact name, either directly or through an entry
 * of the built-in function list. Time-outs are copied when a client is constructed, so later
 * changes reach only clients bound afterwards.
 */
#include "store/velstore2.h"

#include <stdexcept>
#include <vector>

#include "common/TextUtils.h"
#include "common/function_list.h"
#include "store/soap_response.h"
#include "store/soap_xml.h"
#include "store/store_timeouts.h"

#if !defined(VELSTORE_STORE_NAMESPACE) || !defined(VELSTORE_DEFAULT_STORE_URL)
#error "VELSTORE_STORE_NAMESPACE and VELSTORE_DEFAULT_STORE_URL come from the build"
#endif

const std::string_view StoreNamespace = VELSTORE_STORE_NAMESPACE;
const std::string_view DefaultStoreURL = VELSTORE_DEFAULT_STORE_URL;

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme of an absolute URL in lower case: a letter followed by letters,
// digits, "+", "-" or ".", up to the first ":". Empty when there is none.
std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(url[0])) return {};
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    // Any other character before the colon voids the scheme; "host/a:b" yields an empty string
    // because of its '/'.
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += AsciiLower(c);
  }
  return scheme;
}

class StoreClient final : public StoreSrvSoap {
 public:
  explicit StoreClient(HttpEndpoint endpoint)
      : endpoint_(std::move(endpoint)), connection_(endpoint_.url, CurrentStoreTimeouts()) {}

  const HttpEndpoint& Endpoint() const override { return endpoint_; }

  using StoreSrvSoap::Invoke;
  std::string Invoke(std::size_t index, const std::string& argument) override {
    // at() throws std::out_of_range for an index past the table, before any traffic.
    const StoreOperation& operation = kStoreOperations.at(index);
    const std::string action = SoapActionFor(operation);
    const std::string envelope =
        BuildSoapEnvelope(StoreNamespace, operation.name, operation.parameter, argument);
    const std::vector<std::string> headers = {
        "Content-Type: text/xml",
        "SOAPAction: \"" + action + "\"",
        "User-Agent: " + std::string(kStoreUserAgent),
    };
    HttpResponse response;
    try {
      response = connection_.Post(headers, envelope);
    } catch (const HttpTransportError& e) {
      throw StoreCallError(std::string(e.what()) + " (URL " + endpoint_.url + ", SOAPAction \"" +
                           action + "\")");
    }
    return InterpretStoreResponse(response, endpoint_.url);
  }

 private:
  HttpEndpoint endpoint_;
  HttpConnection connection_;
};

}  // namespace

std::optional<std::size_t> FindStoreOperation(std::string_view name) {
  for (std::size_t i = 0; i < kStoreOperations.size(); ++i) {
    if (kStoreOperations[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> StoreOperationForFunction(std::size_t position) {
  // Built once, on first use. Initialisation of a function-local static is thread-safe, so
  // concurrent workers share one list.
  static const std::vector<std::string> function_list = BuildFunctionList();
  if (position >= function_list.size()) return std::nullopt;
  // The entry is looked up by its text before "=", as TextBefore returns it.
  return FindStoreOperation(TextBefore(function_list[position], "="));
}

std::string SoapActionFor(const StoreOperation& operation) {
  std::string action(StoreNamespace);
  action += '/';
  action += operation.name;
  return action;
}

std::string StoreSrvSoap::Invoke(std::string_view operation, const std::string& argument) {
  const std::optional<std::size_t> index = FindStoreOperation(operation);
  if (!index) throw StoreCallError("The store has no operation named \"" + std::string(operation) + "\"");
  return Invoke(*index, argument);
}

std::shared_ptr<StoreSrvSoap> BindStoreService(const std::string& url) {
  const std::string endpoint_url = url.empty() ? std::string(DefaultStoreURL) : url;
  const std::string scheme = SchemeOf(endpoint_url);
  if (scheme != "http" && scheme != "https") {
    throw StoreBindError("Cannot bind the store client to \"" + endpoint_url +
                         "\": only the HTTP and HTTPS schemes are supported");
  }
  HttpEndpoint endpoint;
  try {
    endpoint = ParseHttpUrl(endpoint_url);
  } catch (const std::invalid_argument& e) {
    throw StoreBindError("Cannot bind the store client to \"" + endpoint_url + "\": " + e.what());
  }
  // Constructing the client may throw HttpTransportError. It is re-thrown as StoreBindError, so a
  // worker reports it under code 1008 rather than 1009.
  try {
    return std::make_shared<StoreClient>(std::move(endpoint));
  } catch (const HttpTransportError& e) {
    throw StoreBindError("Cannot bind the store client to \"" + endpoint_url + "\": " + e.what());
  }
}

void InitStoreClientLibraries() {
  InitHttpTransport();
  InitSoapXml();
  // The hook is read last, after both libraries are initialised, and a malformed value throws from
  // here.
  LoadStoreTimeoutsFromEnvironment();
}
