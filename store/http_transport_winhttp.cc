// HttpConnection over WinHTTP: one session and one connection handle per
// client, so that connections are never shared between clients or threads.
// The session uses the machine's WinHTTP proxy configuration and verifies
// server certificates (no security flag is ever relaxed).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <new>

#include "common/system_error_text_win.h"
#include "store/http_transport.h"

namespace {

// Owns one WinHTTP handle and closes it with WinHttpCloseHandle on destruction or Reset; copies
// are deleted and no move is declared, so each handle is closed exactly once.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { Reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Closes the old handle before storing the new one; storing the null result of a failed WinHTTP
  // call leaves the object empty, which operator bool then reports.
  void Reset(HINTERNET handle = nullptr) {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// The system's text for a WinHTTP error, whose messages live in winhttp.dll.
std::string ErrorText(DWORD error) {
  return SystemErrorText(error, ::GetModuleHandleA("winhttp.dll"));
}

// GetLastError is read first, so this must be called straight after the failing WinHTTP call,
// before anything else can overwrite the thread's error code.
[[noreturn]] void ThrowTransportError(const char* what) {
  const DWORD error = ::GetLastError();
  throw HttpTransportError(std::string(what) + ": " + ErrorText(error));
}

// Converts with the active code page and MB_ERR_INVALID_CHARS, so bytes invalid in it throw
// instead of being replaced; the first call only measures the wide length, the second fills the
// string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("text too long");
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) throw std::invalid_argument("the text cannot be converted: " + SystemErrorText(::GetLastError()));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  if (length > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("text too long");
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  // Unlike Wide, a failed conversion gives an empty string, not an exception.
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

// A registered name or IPv4 address, or an IPv6 literal in brackets.
bool IsHostName(std::string_view host) {
  const auto is = [](char c, std::string_view also) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           also.find(c) != std::string_view::npos;
  };
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inside = host.substr(1, host.size() - 2);
    return !inside.empty() && std::all_of(inside.begin(), inside.end(), [&](char c) { return is(c, ":."); });
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [&](char c) { return is(c, "-._~%"); });
}

// WinHTTP takes its time-outs as ints of milliseconds.
int ClampToInt(long long ms) { return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX)); }

// A header of the response as text; empty when it is absent.
std::string QueryText(HINTERNET request, DWORD info) {
  // This call passes no buffer only to learn the size in bytes; any outcome other than
  // ERROR_INSUFFICIENT_BUFFER with a nonzero size, such as an absent header, gives an empty
  // string.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // After success `size` is the text's byte length without the terminator, so dividing by
  // sizeof(wchar_t) gives its length in characters; the extra character allocated above held the
  // terminator.
  return Narrow(buffer.data(), size / sizeof(wchar_t));
}

}  // namespace

struct HttpConnection::Impl {
  HttpEndpoint endpoint;
  StoreTimeouts timeouts;
  InternetHandle session;
  // Declared after the session, so it is destroyed, and its handle closed, before the session it
  // was opened from.
  InternetHandle connection;
};

void InitHttpTransport() {}

HttpEndpoint ParseHttpUrl(const std::string& url) {
  const std::wstring wide = Wide(url);
  // A length of -1 with a null pointer makes WinHttpCrackUrl point each component into `wide`
  // rather than copy it, so `wide` must outlive the Narrow calls below; the lengths come back in
  // characters.
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    throw std::invalid_argument(ErrorText(::GetLastError()));
  }
  HttpEndpoint endpoint;
  endpoint.url = url;
  if (parts.nScheme == INTERNET_SCHEME_HTTP) {
    endpoint.scheme = "http";
  } else if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
    endpoint.scheme = "https";
  } else {
    throw std::invalid_argument("unsupported scheme \"" + Narrow(parts.lpszScheme, parts.dwSchemeLength) + "\"");
  }
  endpoint.host = Narrow(parts.lpszHostName, parts.dwHostNameLength);
  if (endpoint.host.empty()) throw std::invalid_argument("no host name");
  if (!IsHostName(endpoint.host)) throw std::invalid_argument("bad host name \"" + endpoint.host + "\"");
  endpoint.port = parts.nPort;
  endpoint.path = Narrow(parts.lpszUrlPath, parts.dwUrlPathLength) +
                  Narrow(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (endpoint.path.empty()) endpoint.path = "/";
  return endpoint;
}

// impl_ is made in the initialiser list, so if the body throws, the handles already opened are
// closed as impl_ is destroyed.
HttpConnection::HttpConnection(std::string url, const StoreTimeouts& timeouts) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->endpoint = ParseHttpUrl(url);
  } catch (const std::invalid_argument& e) {
    throw HttpTransportError(std::string("Cannot use the URL: ") + e.what());
  }
  impl_->timeouts = timeouts;
  // No agent name here: the caller sends its own User-Agent header.
  impl_->session.Reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl_->session) ThrowTransportError("Cannot open an HTTP session");
  // Name resolution is bounded by the connect time-out's own check; sending
  // and receiving fail after the stall time-out without progress.
  const int connect = ClampToInt(timeouts.connect.count());
  // Example: a stall of 30000 gives 30000; zero or a negative count becomes 1, and anything past
  // INT_MAX becomes INT_MAX.
  const int stall = ClampToInt(timeouts.stall.count());
  if (!::WinHttpSetTimeouts(impl_->session.get(), 0, connect, stall, stall)) {
    ThrowTransportError("Cannot set the HTTP time-outs");
  }
  const std::wstring host = Wide(impl_->endpoint.host);
  impl_->connection.Reset(::WinHttpConnect(impl_->session.get(), host.c_str(),
                                           static_cast<INTERNET_PORT>(impl_->endpoint.port), 0));
  // WinHttpConnect only records host and port; nothing goes over the network until Post sends a
  // request.
  if (!impl_->connection) ThrowTransportError("Cannot create an HTTP connection");
}

HttpConnection::~HttpConnection() = default;

HttpResponse HttpConnection::Post(const std::vector<std::string>& headers, std::string_view body) {
  // WinHTTP takes the body length as a DWORD, so larger bodies are refused before any handle is
  // opened.
  if (body.size() > static_cast<std::size_t>(MAXDWORD)) throw HttpTransportError("The request is too large");
  const std::wstring path = Wide(impl_->endpoint.path);
  const DWORD flags = impl_->endpoint.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
  // The request handle is local to this call and closed when Post returns or throws; the
  // connection handle stays for later calls.
  const InternetHandle request(::WinHttpOpenRequest(impl_->connection.get(), L"POST", path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) ThrowTransportError("Cannot open the HTTP request");

  // Redirects are not followed; no cookies and no automatic logon.
  DWORD redirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect, sizeof redirect);
  DWORD disable = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  // At the high level the user's credentials are never sent automatically.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  // The time-outs once more on the request itself, the wait for the answer's
  // headers included, which some WinHTTP versions time separately.
  const int connect = ClampToInt(impl_->timeouts.connect.count());
  DWORD stall = static_cast<DWORD>(ClampToInt(impl_->timeouts.stall.count()));
  ::WinHttpSetTimeouts(request.get(), 0, connect, static_cast<int>(stall), static_cast<int>(stall));
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stall, sizeof stall);

  std::string header_text;
  // Each entry must be a whole "Name: value" line; the CRLF after each, the last included, is
  // added here, and no headers at all means WINHTTP_NO_ADDITIONAL_HEADERS.
  for (const std::string& header : headers) header_text += header + "\r\n";
  const std::wstring wide_headers = Wide(header_text);
  const DWORD length = static_cast<DWORD>(body.size());
  // The whole body goes as optional data with a total length equal to its size, so it is sent in
  // this one call and no WinHttpWriteData follows.
  if (!::WinHttpSendRequest(request.get(), wide_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide_headers.c_str(),
                            static_cast<DWORD>(wide_headers.size()),
                            const_cast<char*>(body.data()), length, length, 0)) {
    ThrowTransportError("Cannot send the request");
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) ThrowTransportError("No answer received");

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  // WINHTTP_QUERY_FLAG_NUMBER returns the status as a DWORD, such as 200 or 500, rather than as
  // text.
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    ThrowTransportError("No status in the answer");
  }
  response.status = static_cast<long>(status);
  response.reason = QueryText(request.get(), WINHTTP_QUERY_STATUS_TEXT);
  response.content_type = QueryText(request.get(), WINHTTP_QUERY_CONTENT_TYPE);

  // Reads until WinHTTP reports nothing more: the body grows by what is available, is filled in
  // place, then shrinks to the bytes actually read; a read of zero bytes also ends it.
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) ThrowTransportError("Cannot receive the answer");
    if (available == 0) break;
    const std::size_t at = response.body.size();
    response.body.resize(at + available);
    DWORD got = 0;
    if (!::WinHttpReadData(request.get(), response.body.data() + at, available, &got)) {
      ThrowTransportError("Cannot receive the answer");
    }
    response.body.resize(at + got);
    if (got == 0) break;
  }
  // A connection closed early can look like the end of the body.
  const std::string announced = QueryText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  // Compared as text: a Content-Length of "1024" with 1000 bytes read throws "...cut off after
  // 1000 of 1024 bytes"; without a Content-Length header the check is skipped.
  if (!announced.empty() && announced != std::to_string(response.body.size())) {
    throw HttpTransportError("The answer was cut off after " + std::to_string(response.body.size()) + " of " +
                             announced + " bytes");
  }
  return response;
}
