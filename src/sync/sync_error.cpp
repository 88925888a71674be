#include "sync/sync_error.h"

#include <limits>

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
  return make_err(SyncError::http(code, code < 500 ? "client error" : "server error"));
}

SyncError network_error(const platform::HttpError& error) { return SyncError::network(error.message); }

}  // namespace dorv::sync
