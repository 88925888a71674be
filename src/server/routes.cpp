/*
 * Turns a request head into either a finished answer or a continuation that waits for the body. A
 * path outside the route table goes to the static files without a token check; a path in the table
 * passes the token check, then the method check, and then reaches its handler. The POST routes
 * also check the media type before they ask for a body, and the closure they return parses that
 * body and calls the handler.
 */
#include "server/routes.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"

namespace dorv::server {
namespace {

using nlohmann::json;

// dump() throws when a string in `body` is not valid UTF-8, so callers must pass valid text. The
// provider name echoed by handle_oauth_start meets this because json::parse has already refused
// bad UTF-8.
Response json_response(unsigned status, const json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Response text_response(unsigned status, std::string text) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

Response method_not_allowed(std::string allow) {
  return Response{405, {{"Allow", std::move(allow)}}, std::string{}};
}

// "application/json" or "application/<anything>+json", parameters allowed.
bool is_json_media_type(const std::string* value) {
  if (value == nullptr) return false;
  std::string_view v = *value;
  // Without a ';' find gives npos and substr keeps the whole value. "Application/Problem+JSON;
  // charset=utf-8" is cut to its first part, lowercased to "application" and "problem+json", and
  // accepted.
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return false;
  std::string type(v.substr(0, slash)), subtype(v.substr(slash + 1));
  auto lower = [](std::string& s) { for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  lower(type);
  lower(subtype);
  auto is_token = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    });
  };
  if (type != "application" || !is_token(subtype)) return false;
  // The length test asks for at least one character before the suffix: "application/+json" has a
  // 5-character subtype and is refused.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// An empty body and text left over after the first value are parse errors too, so json_route
// answers 400 for both, with the parser's message from `error`.
std::optional<json> parse_json(std::string_view body, std::string& error) {
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    error = e.what();
    return std::nullopt;
  }
}

// The JSON routes take their body only after the media type was accepted; the body then has to
// be one JSON value.
Routed json_route(const RequestHead& head, std::function<Response(const json&)> handler) {
  if (!is_json_media_type(head.find("content-type")))
    return {text_response(415, "Expected request with `Content-Type: application/json`"), {}};
  // The closure runs after route() has returned, so it owns the handler and captures nothing from
  // `head`.
  return {std::nullopt, [handler = std::move(handler)](std::string_view body) {
            std::string error;
            auto value = parse_json(body, error);
            if (!value) return text_response(400, "Failed to parse the request body as JSON: " + error);
            return handler(*value);
          }};
}

Response handle_health(const std::string& version) {
  return json_response(200, json{{"status", "ok"}, {"version", version}});
}

// Does no check of its own: route() gets here only after require_session_token accepted the
// request, so reaching this line is what makes the answer true.
Response handle_session() { return json_response(200, json{{"valid", true}}); }

Response handle_oauth_start(const json& body) {
  // Stays "unknown" when the body is not an object, or when "provider" is missing or not a string;
  // such a body is not an error.
  std::string provider = "unknown";
  if (body.is_object()) {
    auto it = body.find("provider");
    if (it != body.end() && it->is_string()) provider = it->get<std::string>();
  }
  return json_response(501, json{{"error", "OAuth for " + provider + " not yet implemented (N1.3)"}, {"stub", true}});
}

Response handle_list_messages() {
  return json_response(
      501, json{{"error", "Message listing not yet implemented (N1.4)"}, {"messages", json::array()}, {"stub", true}});
}

Response handle_send_message(const json&) {
  return json_response(501, json{{"error", "Message sending not yet implemented (N1.5)"}, {"stub", true}});
}

}  // namespace

// The scheme must match exactly, case and single space included: "bearer x" is malformed, while a
// second space after "Bearer" becomes part of the given token and fails the comparison. The
// returned views point at constants, so they stay valid after the call.
std::optional<std::string_view> require_session_token(const RequestHead& head, std::string_view token) {
  constexpr std::string_view kMalformed = "Missing or malformed Authorization header";
  constexpr std::string_view kScheme = "Bearer ";
  const std::string* value = head.find("authorization");
  if (value == nullptr) return kMalformed;
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return kMalformed;
  if (!std::string_view(*value).starts_with(kScheme)) return kMalformed;
  std::string_view given = std::string_view(*value).substr(kScheme.size());
  if (!platform::constant_time_equal(platform::as_bytes(given), platform::as_bytes(token)))
    return "Invalid session token";
  return std::nullopt;
}

Router::Router(std::string session_token, std::string version, std::filesystem::path page_dir,
               std::size_t max_open_files)
    : token_(std::move(session_token)), version_(std::move(version)), files_(std::move(page_dir), max_open_files) {}

namespace {
enum class Kind { Get, Post };
struct RouteEntry {
  std::string_view path;
  Kind kind;
};
// Shared by is_route and route(), so both agree on what a route is. A new entry also needs its own
// branch in route(), whose last line sends whatever is left to handle_send_message.
constexpr RouteEntry kRoutes[] = {{"/health", Kind::Get},
                                  {"/session", Kind::Get},
                                  {"/oauth/start", Kind::Post},
                                  {"/messages", Kind::Get},
                                  {"/messages/send", Kind::Post}};
}  // namespace

bool Router::is_route(std::string_view path) {
  return std::any_of(std::begin(kRoutes), std::end(kRoutes), [&](const auto& r) { return r.path == path; });
}

Response Router::body_too_large() {
  return text_response(413, "Failed to buffer the request body: length limit exceeded");
}

Response Router::body_read_failed(std::string_view cause) {
  return text_response(400, "Failed to buffer the request body: " + std::string(cause));
}

Routed Router::route(const RequestHead& head) const {
  const std::string_view path = head.path();
  const auto* entry = std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const auto& r) { return r.path == path; });
  // The match is on the whole path, so "/session/" is not a route and is looked up as a file.
  if (entry == std::end(kRoutes)) return {files_.serve(head), {}};

  // The token check wraps the whole route, its refusal of other methods included.
  if (auto refusal = require_session_token(head, token_)) return {json_response(401, json{{"error", *refusal}}), {}};

  // HEAD gets the same Response as GET, body included.
  const bool is_get = head.method == "GET" || head.method == "HEAD";
  if (entry->kind == Kind::Get && !is_get) return {method_not_allowed("GET,HEAD"), {}};
  if (entry->kind == Kind::Post && head.method != "POST") return {method_not_allowed("POST"), {}};

  if (path == "/health") return {handle_health(version_), {}};
  if (path == "/session") return {handle_session(), {}};
  if (path == "/messages") return {handle_list_messages(), {}};
  if (path == "/oauth/start") return json_route(head, handle_oauth_start);
  return json_route(head, handle_send_message);
}

}  // namespace dorv::server
