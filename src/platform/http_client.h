#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {

class CancellationToken;
struct HttpResponse;

// One HTTP request. Every request has a connect and a total time-out; redirects are never followed.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  bool no_proxy = false;  // loopback probes must ignore proxy settings
  // A transfer that moves fewer than `low_speed_bytes` per second for `low_speed_time` is aborted
  // (HttpError::Kind::Timeout): what bounds a download that has no total time-out. 0 turns it off.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // When set, the body is streamed to this sink instead of HttpResponse::body; returning false aborts.
  std::function<bool(std::string_view chunk)> body_sink;
  // When set, called once with the final status and headers (body empty) when the head has arrived,
  // before the first body byte reaches body_sink, so a download can refuse an error body before it
  // creates any file.
  std::function<void(const HttpResponse& head)> on_head;
  // When set, called with (received, total or 0 when unknown) while the body arrives.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  // When set, the transfer ends (Aborted "cancelled") soon after the token is cancelled, waiting or
  // not; it must outlive send().
  const CancellationToken* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// A transport failure (no HTTP status): refused connection, time-out, TLS, aborted by the sink.
struct HttpError {
  enum class Kind { Connect, Timeout, Tls, Aborted, InvalidRequest, Other };
  Kind kind = Kind::Other;
  std::string message;  // never contains header values (Authorization is redacted everywhere)
};

// One-line diagnostic form of a request (method, URL, headers, body size) with the values of
// Authorization, Proxy-Authorization and Cookie replaced by "<redacted>". The body is never included.
std::string describe(const HttpRequest& request);

// Visible ASCII, blank and tab only: CR, LF or NUL would let a value smuggle further headers.
// send() refuses a request holding another value; callers check outside values with it up front.
bool valid_header_value(std::string_view value);

// The shared libcurl client (RAII handles). HTTP/2 when the peer offers it.
// Threads: send() may be called from many threads at once; each call uses its own handle.
class HttpClient {
 public:
  // `cancel_all`, when given, ends every request of this client that carries no token of its own (the
  // running program's clients take its shutdown token, so Quit never waits for a request in flight);
  // it must outlive the client.
  explicit HttpClient(const CancellationToken* cancel_all = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the whole answer. A header name that is not a token, or a header value
  // holding CR, LF, NUL or any byte outside visible ASCII, blank and tab, is refused before anything is sent
  // (InvalidRequest "invalid header name" / "invalid header value"). A body kept in memory is capped at
  // 128 MiB (Aborted "response body too large"); use body_sink for larger downloads.
  Result<HttpResponse, HttpError> send(const HttpRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const CancellationToken* cancel_all_;
};

}  // namespace dorv::platform
