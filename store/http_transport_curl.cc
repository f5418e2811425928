// HttpConnection over libcurl: one easy handle per connection, so that
// connections are never shared between clients or threads.
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "store/http_transport.h"

namespace {

// Deleters let unique_ptr free each libcurl resource with its matching call: easy handles, header
// lists, URL handles and strings that libcurl allocated.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// libcurl takes its time-outs as longs; ours are 64-bit milliseconds.
long ClampToLong(long long value) {
  // Negative values become 0 and values above LONG_MAX become LONG_MAX; where long is 64 bits,
  // only negatives change.
  return static_cast<long>(std::clamp<long long>(value, 0, LONG_MAX));
}

// Whole seconds, rounded up, at least one: the unit of libcurl's
// low-speed check.
long StallSeconds(std::chrono::milliseconds stall) {
  // 2500 ms gives 2 + 1 = 3 s, and 3000 ms gives 3 s; zero or a negative value is raised to 1 ms
  // and so gives 1 s.
  const long long ms = std::max<long long>(stall.count(), 1);
  return ClampToLong(ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
}

// Each setup failure surfaces as HttpTransportError naming the option, so callers handle it like
// any other transport failure.
void Check(CURLcode code, const char* what) {
  if (code != CURLE_OK) {
    throw HttpTransportError(std::string("Cannot set up the HTTP connection (") + what + "): " +
                             curl_easy_strerror(code));
  }
}

// The reason phrase of a status line "HTTP/1.1 404 Not Found".
std::string ReasonOf(std::string_view status_line) {
  // libcurl hands over header lines with their line ending, which is stripped first.
  while (!status_line.empty() && (status_line.back() == '\r' || status_line.back() == '\n')) {
    status_line.remove_suffix(1);
  }
  // For "HTTP/1.1 404 Not Found", the first space is at index 8 and the second at 12, giving "Not
  // Found"; "HTTP/1.1 200" has no second space and gives an empty reason.
  const std::size_t first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(status_line.substr(second + 1));
}

// libcurl callbacks must not throw: a failure to store aborts the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* target) {
  // Returning anything other than the byte count makes libcurl abort the transfer with an error,
  // which Post then throws as HttpTransportError.
  const size_t bytes = size * count;
  try {
    static_cast<HttpResponse*>(target)->body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // Only status lines are kept, and each one overwrites the reason, so the last status line
  // received wins.
  if (line.substr(0, 5) == "HTTP/") {
    try {
      static_cast<HttpResponse*>(target)->reason = ReasonOf(line);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  return bytes;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  // A part the URL lacks, such as an absent query, yields an empty string rather than an error.
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
  // Owning the raw text ensures curl_free runs once it has been copied into the returned
  // std::string.
  const CurlString text(raw);
  return text.get();
}

}  // namespace

struct HttpConnection::Impl {
  std::string url;
  StoreTimeouts timeouts;
  std::unique_ptr<CURL, CurlEasyDeleter> easy;
  // libcurl writes the text of a failed transfer here; it lives inside Impl for as long as the
  // handle that points to it.
  char error[CURL_ERROR_SIZE] = {};
};

void InitHttpTransport() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw HttpTransportError(std::string("Cannot initialise libcurl: ") + curl_easy_strerror(code));
  }
}

HttpEndpoint ParseHttpUrl(const std::string& url) {
  // A null handle from curl_url can only mean that allocation failed.
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  // With no flags, a URL without a scheme is rejected rather than guessed.
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) throw std::invalid_argument(curl_url_strerror(code));

  HttpEndpoint endpoint;
  endpoint.url = url;
  endpoint.scheme = UrlPart(handle.get(), CURLUPART_SCHEME, 0);
  if (endpoint.scheme != "http" && endpoint.scheme != "https") {
    throw std::invalid_argument("unsupported scheme \"" + endpoint.scheme + "\"");
  }
  endpoint.host = UrlPart(handle.get(), CURLUPART_HOST, 0);
  if (endpoint.host.empty()) throw std::invalid_argument("no host name");
  const std::string port = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  endpoint.port = std::atoi(port.c_str());
  endpoint.path = UrlPart(handle.get(), CURLUPART_PATH, 0);
  const std::string query = UrlPart(handle.get(), CURLUPART_QUERY, 0);
  if (!query.empty()) endpoint.path += "?" + query;
  return endpoint;
}

HttpConnection::HttpConnection(std::string url, const StoreTimeouts& timeouts)
    : impl_(std::make_unique<Impl>()) {
  impl_->url = std::move(url);
  impl_->timeouts = timeouts;
  // Every option is set once here and kept by the handle for all later Posts.
  impl_->easy.reset(curl_easy_init());
  if (!impl_->easy) throw HttpTransportError("Cannot create an HTTP connection");
  CURL* easy = impl_->easy.get();
  Check(curl_easy_setopt(easy, CURLOPT_URL, impl_->url.c_str()), "URL");
  Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl_->error), "error buffer");
  // Worker threads must not take signals; libcurl then resolves names on a
  // thread of its own, which keeps the connect time-out working.
  Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "no signals");
  // The handle refuses any other scheme, whatever URL it was given.
  Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  Check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        "HTTP version");
  Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
  Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "certificate check");
  Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "host name check");
  Check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ClampToLong(timeouts.connect.count())),
        "connect time-out");
  // A transfer averaging under 1 byte per second over StallSeconds is aborted; no overall time-out
  // is set.
  Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L), "stall limit");
  Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, StallSeconds(timeouts.stall)),
        "stall time-out");
  Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody), "body callback");
  Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader), "header callback");
}

HttpConnection::~HttpConnection() = default;

HttpResponse HttpConnection::Post(const std::vector<std::string>& headers, std::string_view body) {
  CURL* easy = impl_->easy.get();
  curl_slist* raw_list = nullptr;
  std::unique_ptr<curl_slist, CurlListDeleter> list;
  // When the list is not empty, curl_slist_append returns the same head pointer, so releasing
  // before reset keeps unique_ptr from freeing the list it is about to own again. On failure, the
  // old list stays owned and is freed on unwind.
  auto append = [&](const std::string& line) {
    raw_list = curl_slist_append(list.get(), line.c_str());
    if (raw_list == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(raw_list);
  };
  for (const std::string& header : headers) append(header);
  // A header named with an empty value removes libcurl's own: no
  // "Expect: 100-continue" round trip and no "Accept: */*".
  append("Expect:");
  append("Accept:");

  HttpResponse response;
  // Cleared so that no stale message from an earlier call is reported; when libcurl writes none,
  // curl_easy_strerror is used instead.
  impl_->error[0] = '\0';
  Check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get()), "headers");
  Check(curl_easy_setopt(easy, CURLOPT_POST, 1L), "POST");
  // libcurl reads the body in place during perform; the explicit size lets it contain NUL bytes
  // and need no terminator.
  Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()), "body");
  Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
        "body size");
  // The response lives in this call's frame; the targets are set again on each call, so no earlier
  // call's object is written.
  Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response), "body target");
  Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response), "header target");

  const CURLcode code = curl_easy_perform(easy);
  // The header list dies with this call; the handle must not keep it.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    throw HttpTransportError(impl_->error[0] != '\0' ? impl_->error : curl_easy_strerror(code));
  }
  // Any status, 4xx and 5xx included, is returned as an answer.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  // The pointer belongs to the handle and is only valid until its next transfer, so the value is
  // copied.
  if (content_type != nullptr) response.content_type = content_type;
  return response;
}
