#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/result.h"

// The product's API server holds the OAuth client secrets: the program asks it for a client
// identifier, the code exchange and refreshes, and never calls a provider's token endpoint itself.
// Requests carry no authentication header; bodies are JSON. Unknown response members are ignored,
// a member given twice is refused.
namespace dorv::accounts {

// Why an API server call failed. Callers turn it into their own texts.
struct ApiServerError {
  enum class Kind { Transport, Status, Parse };
  Kind kind = Kind::Transport;
  long status = 0;    // Status: the HTTP status
  std::string text;   // Transport: the client's text; Status: the body as text (may be empty); Parse: why
};

struct TokenExchangeResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> scope;
};

struct TokenRefreshResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
};

// GET {base}/oauth/{provider}/client-id?platform=desktop -> client_id. On a failure status the body
// is not read (text stays empty).
Result<std::string, ApiServerError> fetch_client_id(const platform::HttpClient& http, std::string_view base,
                                                    std::string_view provider);

// POST {base}/oauth/{provider}/token with {"code","code_verifier","redirect_uri"}.
Result<TokenExchangeResponse, ApiServerError> exchange_code(const platform::HttpClient& http, std::string_view base,
                                                            std::string_view provider, std::string_view code,
                                                            std::string_view code_verifier,
                                                            std::string_view redirect_uri);

// POST {base}/oauth/{provider}/refresh with {"platform":"desktop","refresh_token"}.
Result<TokenRefreshResponse, ApiServerError> refresh_token(const platform::HttpClient& http, std::string_view base,
                                                           std::string_view provider, std::string_view refresh);

// Reads a refresh answer: access_token (string, visible ASCII only: it becomes a header value),
// optional expires_in (unsigned integer) and refresh_token. Shared with the poller's token step.
Result<TokenRefreshResponse, std::string> parse_refresh_response(std::string_view body);

// "400 Bad Request": the status number, a blank and its standard reason phrase.
std::string status_with_reason(long status);

// Unix ms `now_ms` plus `expires_in` seconds (3600 when absent), saturating instead of overflowing.
std::int64_t expiry_from_now(std::int64_t now_ms, std::optional<std::uint64_t> expires_in);

}  // namespace dorv::accounts
