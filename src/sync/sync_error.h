#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/result.h"

namespace dorv::sync {

// The error of every operation of the synchroniser. to_string() is the text the page sees in
// "sync:error"; is_retryable() decides whether the poll backs off and tries again later.
struct SyncError {
  enum class Kind { Network, AuthRevoked, RateLimited, Http, Parse, Database, UnknownProvider };
  Kind kind = Kind::Network;
  std::string text;                        // payload of the text variants; the body of Http
  std::uint16_t status = 0;                // Http only
  std::optional<std::uint64_t> retry_after;  // RateLimited only, whole seconds

  static SyncError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static SyncError auth_revoked(std::string t) { return {Kind::AuthRevoked, std::move(t)}; }
  static SyncError rate_limited(std::optional<std::uint64_t> seconds) {
    return {Kind::RateLimited, {}, 0, seconds};
  }
  static SyncError http(std::uint16_t status, std::string body) { return {Kind::Http, std::move(body), status}; }
  static SyncError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
  static SyncError database(std::string t) { return {Kind::Database, std::move(t)}; }
  static SyncError unknown_provider(std::string t) { return {Kind::UnknownProvider, std::move(t)}; }

  // "network error: {}", "auth revoked: {}", "rate limited (retry after {}s)", "HTTP {status}: {body}",
  // "parse error: {}", "database error: {}", "unknown provider: {}". A rate limit without a known retry
  // time reads "rate limited (retry after unknown)".
  std::string to_string() const;
  // Network, RateLimited and Http with a status of 500 or more.
  bool is_retryable() const;
};

// Adds "Authorization: Bearer {token}". The client never prints that value; a token holding CR, LF, NUL
// or bytes outside visible ASCII, blank and tab makes the send fail with "invalid header value".
platform::HttpRequest with_bearer_auth(platform::HttpRequest request, std::string_view access_token);

// Adds Prefer: outlook.body-content-type="text" (Graph then sends message bodies as plain text).
platform::HttpRequest with_prefer_text_body(platform::HttpRequest request);

// 200-299: success. 401: AuthRevoked "provider returned 401". 429: RateLimited with no retry time.
// Anything else: Http with the status and "client error" (below 500) or "server error". The body is not read.
Result<void, SyncError> check_unauthorized(long status);

// The longest wait a provider's Retry-After may ask for; a longer one is cut to this.
inline constexpr std::uint64_t kMaxRetryAfterSeconds = 3600;

// The seconds a Retry-After value asks to wait: a decimal number of seconds, or an HTTP date measured
// from `now` (a date already past is 0). At most kMaxRetryAfterSeconds; none when the value is neither.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// check_unauthorized for a whole response, which also reads what the status alone cannot tell:
// a 429 carries the wait of its Retry-After header (parse_retry_after, against the system clock), and a
// Gmail 403 whose error reason is a rate limit ("rateLimitExceeded", "userRateLimitExceeded") is the
// rate limit it is, not a lasting refusal.
Result<void, SyncError> check_response(const platform::HttpResponse& response);

// A transport failure of the HTTP client as Network with the client's text.
SyncError network_error(const platform::HttpError& error);

}  // namespace dorv::sync
