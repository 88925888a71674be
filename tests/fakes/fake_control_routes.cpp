#include <nlohmann/json.hpp>

#include "fakes/fake_routes.h"

// Lets a test in another process see what the fake received: GET /_fake/requests answers every recorded
// request as {method, path, target, authorized} (whether it carried an Authorization header; the header
// itself stays here). Not recorded itself.
namespace dorv::fakes {

void install_control_routes(FakeRoutes& routes) {
  routes.server().Get("/_fake/requests", [&fake = routes.fake()](const httplib::Request&, httplib::Response& res) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : fake.requests())
      out.push_back({{"method", r.method}, {"path", r.path}, {"target", r.target},
                     {"authorized", r.headers.contains("authorization")}});
    send_json(res, 200, out.dump());
  });
}

}  // namespace dorv::fakes
