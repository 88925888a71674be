/*
 * Asks the API server for a provider's client id, trades an authorization code for tokens and
 * renews an access token. Each call builds its address with endpoint, goes through send, and has
 * its 2xx body checked by parse_object and the field readers before a result is filled. An error
 * keeps the stage it arose in: Transport and Parse carry status 0, Status carries the server's own
 * code. No state is kept between calls. Two plain helpers at the end word a status code and turn a
 * lifetime in seconds into an expiry time.
 */
#include "accounts/api_server.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/form_urlencoded.h"
#include "platform/json_reader.h"
#include "platform/percent_encode.h"

namespace dorv::accounts {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kTotalTimeout{30'000};

// Only the provider is encoded. The base must come without a closing slash and the tail must bring
// its own leading one, with a query if needed: "gmail" and "/token" add "/oauth/gmail/token" to
// the base.
std::string endpoint(std::string_view base, std::string_view provider, std::string_view tail) {
  std::string url(base);
  url += "/oauth/";
  url += platform::percent_encode(provider);
  url += tail;
  return url;
}

// The body is an ordered_json so that members are sent in the order the caller added them, not
// sorted by key.
platform::HttpRequest json_post(std::string url, const nlohmann::ordered_json& body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // A stored token is not guaranteed to be UTF-8; replace rather than throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = kTotalTimeout;
  return request;
}

// Sends and classifies: transport failure, failure status (with the body as text when `read_body`),
// or the 2xx body.
Result<std::string, ApiServerError> send(const platform::HttpClient& http, const platform::HttpRequest& request,
                                         bool read_body_on_failure) {
  auto response = http.send(request);
  if (!response) return make_err(ApiServerError{ApiServerError::Kind::Transport, 0, response.error().message});
  // Success is 200 to 299 only; a redirect that reaches this point, such as 302, is reported as a
  // Status error.
  if (response->status < 200 || response->status > 299) {
    // The body becomes error text, hence the conversion to valid UTF-8. When the caller did not
    // ask for it, the text stays empty and the status alone tells what happened.
    std::string text = read_body_on_failure ? platform::to_valid_utf8(response->body) : std::string();
    return make_err(ApiServerError{ApiServerError::Kind::Status, response->status, std::move(text)});
  }
  return std::move(response->body);
}

ApiServerError parse_error(std::string text) { return {ApiServerError::Kind::Parse, 0, std::move(text)}; }

// Reads one optional string member.
Result<std::optional<std::string>, std::string> optional_string(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // Absent and null mean the same: success with an empty optional. Only a value that is present
  // but cannot be read as a string is an error, and its text starts with the key.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto value = platform::read_json_string(*it);
  if (!value) return make_err(std::string(key) + ": " + value.error());
  return std::optional<std::string>(std::move(value).value());
}

// Follows the same absent-or-null rule as optional_string. The full unsigned 64-bit range is let
// through here; expiry_from_now takes the same type and caps what is too large.
Result<std::optional<std::uint64_t>, std::string> optional_seconds(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
  auto value = platform::read_json_integer<std::uint64_t>(*it);
  if (!value) return make_err(std::string(key) + ": " + value.error());
  return std::optional<std::uint64_t>(value.value());
}

Result<std::string, std::string> access_token_of(const nlohmann::json& object) {
  auto it = object.find("access_token");
  if (it == object.end()) return make_err(std::string("missing field `access_token`"));
  auto token = platform::read_json_string(*it);
  if (!token) return make_err("access_token: " + token.error());
  // Checked while the answer is being read, so a token that cannot be sent in a header fails here
  // as a parse error and not in some later request that uses it.
  if (!platform::valid_header_value(token.value())) return make_err(std::string("access_token: invalid header value"));
  return std::move(token).value();
}

Result<nlohmann::json, std::string> parse_object(std::string_view body) {
  auto parsed = platform::parse_json_strict(body);
  if (!parsed) return make_err(std::move(parsed).error());
  // Valid JSON of another kind, such as [], is refused here with a type error; otherwise the
  // lookups by key would find nothing and blame a missing field.
  if (!parsed->is_object()) return make_err(platform::json_type_error(parsed.value(), "an object"));
  return std::move(parsed).value();
}

}  // namespace

Result<std::string, ApiServerError> fetch_client_id(const platform::HttpClient& http, std::string_view base,
                                                    std::string_view provider) {
  platform::HttpRequest request;
  request.url = endpoint(base, provider, "/client-id?platform=desktop");
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = kTotalTimeout;
  // The false drops the body of a failed answer, so a Status error from this call has an empty
  // text, unlike those of the two token calls.
  auto body = send(http, request, false);
  if (!body) return make_err(std::move(body).error());
  auto object = parse_object(body.value());
  if (!object) return make_err(parse_error(std::move(object).error()));
  auto it = object->find("client_id");
  // Unlike the optional members of a token answer, the client id is required: without it there is
  // no result to give.
  if (it == object->end()) return make_err(parse_error("missing field `client_id`"));
  auto id = platform::read_json_string(*it);
  if (!id) return make_err(parse_error("client_id: " + id.error()));
  return std::move(id).value();
}

Result<TokenExchangeResponse, ApiServerError> exchange_code(const platform::HttpClient& http, std::string_view base,
                                                            std::string_view provider, std::string_view code,
                                                            std::string_view code_verifier,
                                                            std::string_view redirect_uri) {
  nlohmann::ordered_json body;
  body["code"] = code;
  body["code_verifier"] = code_verifier;
  body["redirect_uri"] = redirect_uri;
  // The true keeps the body of a failure status, so the caller can see what the server said about
  // the refused code.
  auto answer = send(http, json_post(endpoint(base, provider, "/token"), body), true);
  if (!answer) return make_err(std::move(answer).error());
  auto object = parse_object(answer.value());
  if (!object) return make_err(parse_error(std::move(object).error()));
  TokenExchangeResponse out;
  auto token = access_token_of(object.value());
  if (!token) return make_err(parse_error(std::move(token).error()));
  out.access_token = std::move(token).value();
  auto expires = optional_seconds(object.value(), "expires_in");
  if (!expires) return make_err(parse_error(std::move(expires).error()));
  out.expires_in = expires.value();
  // Pairs each key with the field it fills; the four fields must share one type, or the braced
  // list does not compile. The first unreadable member ends the exchange, even though the access
  // token was already read: a "name" of 5 gives a Parse error starting with "name: ".
  for (auto [key, field] : {std::pair{"refresh_token", &out.refresh_token}, std::pair{"email", &out.email},
                            std::pair{"name", &out.name}, std::pair{"scope", &out.scope}}) {
    auto value = optional_string(object.value(), key);
    if (!value) return make_err(parse_error(std::move(value).error()));
    *field = std::move(value).value();
  }
  return out;
}

// Works on the body alone, so it can be used without an HTTP client; refresh_token wraps its plain
// text error as Parse. An answer without a new refresh token is a success that leaves
// out.refresh_token empty.
Result<TokenRefreshResponse, std::string> parse_refresh_response(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return make_err(std::move(object).error());
  TokenRefreshResponse out;
  auto token = access_token_of(object.value());
  if (!token) return make_err(std::move(token).error());
  out.access_token = std::move(token).value();
  auto expires = optional_seconds(object.value(), "expires_in");
  if (!expires) return make_err(std::move(expires).error());
  out.expires_in = expires.value();
  auto refresh = optional_string(object.value(), "refresh_token");
  if (!refresh) return make_err(std::move(refresh).error());
  out.refresh_token = std::move(refresh).value();
  return out;
}

Result<TokenRefreshResponse, ApiServerError> refresh_token(const platform::HttpClient& http, std::string_view base,
                                                           std::string_view provider, std::string_view refresh) {
  nlohmann::ordered_json body;
  // The platform travels in the body here, whereas fetch_client_id puts it in the query.
  body["platform"] = "desktop";
  body["refresh_token"] = refresh;
  auto answer = send(http, json_post(endpoint(base, provider, "/refresh"), body), true);
  if (!answer) return make_err(std::move(answer).error());
  auto parsed = parse_refresh_response(answer.value());
  if (!parsed) return make_err(parse_error(std::move(parsed).error()));
  return std::move(parsed).value();
}

std::string status_with_reason(long status) {
  const char* reason = "";
  switch (status) {
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 204: reason = "No Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Payload Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  std::string text = std::to_string(status);
  // A code not in the table gives the number alone, with no trailing space: 404 becomes "404 Not
  // Found", 418 just "418".
  if (*reason != '\0') text.append(" ").append(reason);
  return text;
}

// Adds a lifetime in seconds to a time in milliseconds and stops at the largest int64 instead of
// overflowing. With now_ms 1,000,000 and 60 seconds, add is 60,000 and the result 1,060,000. A
// missing lifetime counts as one hour, while a lifetime of 0 gives now_ms itself.
std::int64_t expiry_from_now(std::int64_t now_ms, std::optional<std::uint64_t> expires_in) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t seconds = expires_in.value_or(3600);
  // Compared while still unsigned and before multiplying: up to 9,223,372,036,854,775 seconds,
  // both the cast and the factor of 1000 below fit in an int64.
  if (seconds > static_cast<std::uint64_t>(kMax / 1000)) return kMax;
  std::int64_t add = static_cast<std::int64_t>(seconds) * 1000;
  // Written as a subtraction because now_ms + add could itself overflow; add lies between 0 and
  // kMax, so kMax - add cannot.
  return now_ms > kMax - add ? kMax : now_ms + add;
}

}  // namespace dorv::accounts
