#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.h"
#include "server/static_files.h"

namespace dorv::server {

// The largest JSON body the routes read.
inline constexpr std::size_t kJsonBodyLimit = 2 * 1024 * 1024;

// What the router decides from a request's head: an answer, or a continuation that needs the body
// (only the two JSON routes, after the session token and the media type were accepted). The
// transport reads at most kJsonBodyLimit bytes and answers body_too_large() / body_read_failed()
// itself when that fails.
struct Routed {
  std::optional<Response> response;
  std::function<Response(std::string_view body)> with_body;
};

// The five token-protected JSON routes and, for every other path, the page's files.
// Threads: any; read-only after construction.
class Router {
 public:
  // `max_open_files`: answers with a file that may be in progress at once (0: no limit).
  Router(std::string session_token, std::string version, std::filesystem::path page_dir,
         std::size_t max_open_files = 0);
  Routed route(const RequestHead& head) const;
  // Whether `path` is one of the five routes (answered without opening any file).
  static bool is_route(std::string_view path);

  static Response body_too_large();
  static Response body_read_failed(std::string_view cause);

 private:
  std::string token_;
  std::string version_;
  StaticFiles files_;
};

// The refusal text of the session-token check, or nullopt when the request carries the token.
// Compares in constant time for a given token length.
std::optional<std::string_view> require_session_token(const RequestHead& head, std::string_view token);

}  // namespace dorv::server
