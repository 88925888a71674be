#include <string>
#include <string_view>

#include "fakes/fake_routes.h"

// CORS for a page on a loopback origin (the program's own server, or a test's static server): the page
// calls the fake providers and the product's API server from another port, with credentials on the code
// exchange and Authorization on the mail calls, so every answer names the origin and a pre-flight is
// answered for any method and header it asks for. Other origins get no CORS headers at all, as a real
// server would treat a stranger.
namespace dorv::fakes {
namespace {

bool is_loopback_origin(std::string_view origin) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!origin.starts_with(prefix)) continue;
    std::string_view port = origin.substr(prefix.size());
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

void allow_origin(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (!is_loopback_origin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Credentials", "true");
  res.set_header("Vary", "Origin");
}

}  // namespace

void install_cors(FakeRoutes& routes) {
  httplib::Server& server = routes.server();
  server.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (!is_loopback_origin(req.get_header_value("Origin"))) return;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Authorization, Content-Type" : asked);
    res.set_header("Access-Control-Max-Age", "600");
  });
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) { allow_origin(req, res); });
}

}  // namespace dorv::fakes
