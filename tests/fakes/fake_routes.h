#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>

#include "fakes/fake_providers.h"

// Route files: each fake_*_routes.cpp adds one family of routes to the one fake server and is installed
// with one line in FakeProviders::State::install_routes. Handlers outlive the FakeRoutes object: capture
// routes.fake() (a reference that lives as long as the server), never `routes` itself. A route file keeps
// its own state in FakeProviders::extension<T>() and offers tests a small header of its own to reach it.
namespace dorv::fakes {

class FakeRoutes {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  virtual ~FakeRoutes() = default;

  // Adds a route (method "GET", "POST", "PUT", "PATCH" or "DELETE"; `pattern` a regular expression over
  // the path). Every request is recorded before it is answered, and FakeProviders::script(name, ...) makes
  // the route fail on demand. Routes added first win over later ones.
  virtual void add(std::string_view method, const std::string& pattern, const std::string& name, Handler handler) = 0;
  // The server's public operations (accounts, tokens, codes, extension state).
  virtual FakeProviders& fake() = 0;
  // The server itself, for what is not a route (CORS pre-flight and response headers).
  virtual httplib::Server& server() = 0;
};

// One JSON answer.
inline void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=UTF-8");
}

// base64url(SHA-256(verifier)) without padding: the S256 code challenge of RFC 7636.
std::string s256_challenge(std::string_view verifier);

// The route files.
void install_cors(FakeRoutes& routes);                // fake_cors_routes.cpp
void install_oauth_pages(FakeRoutes& routes);         // fake_oauth_pages_routes.cpp
void install_product_api_routes(FakeRoutes& routes);  // fake_product_api_routes.cpp
void install_control_routes(FakeRoutes& routes);      // fake_control_routes.cpp
void install_people_routes(FakeRoutes& routes);       // fake_people_routes.cpp
void install_graph_contacts_routes(FakeRoutes& routes);  // fake_graph_contacts_routes.cpp

}  // namespace dorv::fakes
