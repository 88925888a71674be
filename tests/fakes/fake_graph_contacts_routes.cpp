/*
 * Serves a paged contact list to a caller with an Outlook access token, out of address books held
 * in memory. The books and an optional forced paging link sit in one GraphContactsState, which
 * FakeProviders keeps as an extension, so add_graph_contact and both route handlers reach the same
 * data through contacts_state. Each of them locks mu before touching it. The list handler checks
 * the token first, then the paging numbers, and only then takes the lock.
 */
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_graph_contacts.h"
#include "fakes/fake_routes.h"

namespace dorv::fakes {
namespace {

using ojson = nlohmann::ordered_json;

struct GraphContact {
  std::string name;
  std::string email;
};

struct GraphContactsState {
  std::mutex mu;
  std::map<std::string, std::vector<GraphContact>> books;  // by owner; guarded by mu
  std::string forced_next_link;                            // guarded by mu
};

GraphContactsState& contacts_state(FakeProviders& fake) { return fake.extension<GraphContactsState>(); }

std::string graph_error(const std::string& code, const std::string& message) {
  return ojson{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Gives the fallback when the parameter is absent and nullopt when it is present but not a plain
// number, so the caller can tell a default from a bad request. The limit of six digits keeps
// std::stoul from overflowing: 999999 passes, 1000000 does not.
std::optional<std::size_t> count_param(const httplib::Request& req, const char* name, std::size_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoul(text);
}

}  // namespace

void add_graph_contact(FakeProviders& fake, const std::string& owner, const std::string& name, const std::string& email) {
  auto& s = contacts_state(fake);
  std::lock_guard lock(s.mu);
  s.books[owner].push_back({name, email});
}

void install_graph_contacts_routes(FakeRoutes& routes) {
  FakeProviders& fake = routes.fake();
  routes.add("GET", "/v1.0/me/contacts", "graph.contacts", [&fake](const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    auto owner = auth.starts_with("Bearer ") ? fake.account_for_token(Provider::Outlook, auth.substr(7)) : std::nullopt;
    if (!owner) return send_json(res, 401, graph_error("InvalidAuthenticationToken", "Access token is empty or invalid."));
    auto top = count_param(req, "$top", 10);
    auto skip = count_param(req, "$skip", 0);
    if (!top || !skip || *top == 0 || *top > 1000) return send_json(res, 400, graph_error("ErrorInvalidParameter", "Invalid $top or $skip"));
    auto& s = contacts_state(fake);
    std::lock_guard lock(s.mu);
    // An owner without contacts gets an empty book here through operator[], so the answer is an
    // empty list and not an error.
    const auto& book = s.books[*owner];
    ojson value = ojson::array();
    for (std::size_t i = *skip; i < std::min(book.size(), *skip + *top); ++i)
      value.push_back({{"displayName", book[i].name}, {"emailAddresses", ojson::array({{{"name", book[i].name}, {"address", book[i].email}}})}});
    ojson body = {{"value", value}};
    if (!s.forced_next_link.empty()) {
      body["@odata.nextLink"] = s.forced_next_link;
    } else if (*skip + *top < book.size()) {
      std::string select = req.has_param("$select") ? "&$select=" + req.get_param_value("$select") : "";
      // With 25 contacts, $top=10 and $skip=10 this links to $skip=20; the page at 20 has no link,
      // as 30 is not below 25.
      body["@odata.nextLink"] = fake.base_url() + "/v1.0/me/contacts?$top=" + std::to_string(*top) + select +
                                "&$skip=" + std::to_string(*skip + *top);
    }
    send_json(res, 200, body.dump());
  });
  routes.server().Post("/_fake/graph-contacts/next-link", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
      return send_json(res, 400, R"({"error":"url required"})");
    auto& s = contacts_state(fake);
    std::lock_guard lock(s.mu);
    s.forced_next_link = body["url"].get<std::string>();
    send_json(res, 200, "{}");
  });
}

}  // namespace dorv::fakes
