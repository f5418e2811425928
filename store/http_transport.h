// The HTTP side of a store call: one connection to one endpoint URL, over
// which SOAP requests are posted. Only the http and https schemes are
// spoken; https verifies the server's certificate and host name against the
// system's trust store. The machine's proxy settings apply. Redirects are
// not followed.
//
// Implementations: http_transport_curl.cc (libcurl).
#ifndef VELSTORE_STORE_HTTP_TRANSPORT_H_
#define VELSTORE_STORE_HTTP_TRANSPORT_H_

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_timeouts.h"

// An absolute URL taken apart. `port` is the scheme's default when the URL
// gives none; `path` includes any query.
struct HttpEndpoint {
  std::string url;
  std::string scheme;  // lower case
  std::string host;
  int port = 0;
  std::string path;
};

// What came back for one request.
struct HttpResponse {
  long status = 0;
  std::string reason;        // the status line's text, e.g. "Not Found"
  std::string content_type;  // the Content-Type header's value, or empty
  std::string body;
};

// The exchange failed below HTTP: name resolution, connecting, TLS, sending
// or receiving. The message is the system's description of the failure.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Once per process, on the main thread before any other thread exists.
void InitHttpTransport();

// Takes `url` apart; throws std::invalid_argument with the reason when it is
// not an absolute URL of a scheme the transport speaks.
HttpEndpoint ParseHttpUrl(const std::string& url);

// One connection, used by one thread at a time. It is opened by the first
// Post, reused by later ones, and closed when the object is destroyed or
// after a failure.
class HttpConnection {
 public:
  HttpConnection(std::string url, const StoreTimeouts& timeouts);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // POSTs `body` with the given header lines ("Name: value") and no other
  // header of our own (the transport adds only what HTTP itself needs: Host,
  // Content-Length). Any status counts as an answer; throws
  // HttpTransportError when there is none.
  HttpResponse Post(const std::vector<std::string>& headers, std::string_view body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // VELSTORE_STORE_HTTP_TRANSPORT_H_
