/*
 * Turns HTTP statuses, Retry-After values and transport errors into the SyncError kinds that
 * callers branch on, and adds the headers provider requests need. For a whole response,
 * check_response picks out rate limits first, as they alone need the header or the body, and
 * leaves every other status to check_unauthorized.
 */
#include "sync/sync_error.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <curl/curl.h>

#include "platform/json_reader.h"

namespace dorv::sync {

std::string SyncError::to_string() const {
  switch (kind) {
    case Kind::Network: return "network error: " + text;
    case Kind::AuthRevoked: return "auth revoked: " + text;
    case Kind::RateLimited:
      return retry_after ? "rate limited (retry after " + std::to_string(*retry_after) + "s)"
                         : std::string("rate limited (retry after unknown)");
    case Kind::Http: return "HTTP " + std::to_string(status) + ": " + text;
    case Kind::Parse: return "parse error: " + text;
    case Kind::Database: return "database error: " + text;
    case Kind::UnknownProvider: return "unknown provider: " + text;
  }
  // Reached only if kind holds none of the listed values, since each case above returns.
  return text;
}

bool SyncError::is_retryable() const {
  switch (kind) {
    case Kind::Network:
    case Kind::RateLimited: return true;
    case Kind::Http: return status >= 500;
    default: return false;
  }
}

platform::HttpRequest with_bearer_auth(platform::HttpRequest request, std::string_view access_token) {
  // Appends without looking for an earlier entry, so this must be applied once per request.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  return request;
}

platform::HttpRequest with_prefer_text_body(platform::HttpRequest request) {
  request.headers.emplace_back("Prefer", "outlook.body-content-type=\"text\"");
  return request;
}

Result<void, SyncError> check_unauthorized(long status) {
  if (status >= 200 && status <= 299) return {};
  if (status == 401) return make_err(SyncError::auth_revoked("provider returned 401"));
  if (status == 429) return make_err(SyncError::rate_limited(std::nullopt));
  // HTTP statuses are three digits; anything stranger is kept within the 16-bit field.
  auto code = static_cast<std::uint16_t>(
      status < 0 ? 0 : (status > std::numeric_limits<std::uint16_t>::max() ? std::numeric_limits<std::uint16_t>::max()
                                                                            : status));
  // After the clamp, -1 becomes 0 and reads "client error", while 70000 becomes 65535 and reads
  // "server error", which is_retryable accepts. A 302 also lands here as a client error.
  return make_err(SyncError::http(code, code < 500 ? "client error" : "server error"));
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so the value is at most 3600 before the next multiplication and
      // cannot overflow however long the text is. "99999" returns at its fourth digit, when the
      // value is 9999.
      if (seconds > kMaxRetryAfterSeconds) return kMaxRetryAfterSeconds;
    }
    return seconds;
  }
  // An HTTP date (IMF-fixdate, or one of the two obsolete forms), read by libcurl's date parser; only
  // texts that start like a date are given to it, since it also reads looser forms.
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // The day names are matched with regard to case, so "mon, ..." is refused here.
  if (value.size() > 64 ||
      std::none_of(std::begin(kDays), std::end(kDays), [&](std::string_view d) { return value.starts_with(d); }))
    return std::nullopt;
  // curl_getdate needs a terminating NUL, which a string_view does not promise.
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  // libcurl answers -1 for a text it cannot read; a date before 1970 is also negative and gives
  // none.
  if (at < 0) return std::nullopt;
  const auto until = std::chrono::system_clock::from_time_t(at);
  if (until <= now) return 0;
  // Rounded up so that the wait does not end before the date: 1.2 seconds become 2. The check
  // above leaves only positive differences, so the cast to unsigned keeps the value.
  const auto wait = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(wait), kMaxRetryAfterSeconds);
}

namespace {

// A Gmail 403 that is a rate limit: {"error":{"errors":[{"reason":"rateLimitExceeded"}, ...]}}.
bool is_rate_limit_refusal(std::string_view body) {
  auto parsed = platform::parse_json_strict(body);
  // A body that is not a JSON object leaves the 403 an ordinary refusal.
  if (!parsed || !parsed->is_object()) return false;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return false;
  auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array()) return false;
  for (const auto& item : *errors) {
    // Malformed entries are passed over, so a later one can still name the rate limit.
    if (!item.is_object()) continue;
    auto reason = item.find("reason");
    if (reason != item.end() && reason->is_string() &&
        (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded"))
      return true;
  }
  return false;
}

}  // namespace

Result<void, SyncError> check_response(const platform::HttpResponse& response) {
  // The body is parsed for a 403 only. One without a rate-limit reason goes on as Http 403, which
  // classify_message_failure counts as Lasting.
  const bool rate_limited =
      response.status == 429 || (response.status == 403 && is_rate_limit_refusal(response.body));
  if (!rate_limited) return check_unauthorized(response.status);
  // A Retry-After value that cannot be read still gives RateLimited, with the wait unknown.
  return make_err(SyncError::rate_limited(
      parse_retry_after(response.header("retry-after"), std::chrono::system_clock::now())));
}

SyncError network_error(const platform::HttpError& error) { return SyncError::network(error.message); }

}  // namespace dorv::sync
