/*
 * Serves a Gmail account's own profile and its two contact lists in the shape of the People API. A
 * request's bearer token is resolved to an owner first, then the required field parameter is
 * checked, and for the lists page_of() cuts one page out of that owner's contacts. Tests fill the
 * lists through add_people_contact(). Both sides share one PeopleState, whose mutex must be held
 * while a list is read or changed.
 */
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_people.h"
#include "fakes/fake_routes.h"

namespace dorv::fakes {
namespace {

using ojson = nlohmann::ordered_json;

struct Person {
  std::string name;
  std::string email;
};

// Contacts are kept in the order they were added, which is also the order of the pages.
struct PeopleState {
  std::mutex mu;
  std::map<std::string, std::vector<Person>> saved;  // by owner; guarded by mu
  std::map<std::string, std::vector<Person>> other;  // by owner; guarded by mu
};

PeopleState& people(FakeProviders& fake) { return fake.extension<PeopleState>(); }

const std::string k401 =
    R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})";

std::string google_error(int code, const std::string& message, const std::string& status) {
  return ojson{{"error", {{"code", code}, {"message", message}, {"status", status}}}}.dump();
}

// Strips the seven characters of "Bearer " and looks the rest up among Gmail tokens, so an Outlook
// token ends in 401 as well. The lookup takes the server's mutex; the handlers call it before they
// lock PeopleState.
std::optional<std::string> owner_of(FakeProviders& fake, const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  return fake.account_for_token(Provider::Gmail, auth.substr(7));
}

// A contact without a name gets no "names" member at all, rather than an empty one.
ojson person_json(const std::string& resource, const Person& p) {
  ojson out = {{"resourceName", resource}, {"etag", "%fake"}};
  if (!p.name.empty()) out["names"] = ojson::array({{{"displayName", p.name}}});
  out["emailAddresses"] = ojson::array({{{"value", p.email}}});
  return out;
}

// Serves one page of `list` under `member`; false when the paging parameters are refused.
bool page_of(const std::vector<Person>& list, const char* prefix, const char* member, const httplib::Request& req,
             httplib::Response& res, bool with_total) {
  // The page token is the plain decimal offset of the next contact. With 250 contacts and the
  // default size of 100, the tokens are "100" and "200", and the third page carries none.
  std::size_t size = 100, offset = 0;
  try {
    // std::stoul throws on text that does not start with a number and on values out of range; both
    // end in the 400 below.
    if (req.has_param("pageSize")) size = std::stoul(req.get_param_value("pageSize"));
    if (req.has_param("pageToken")) offset = std::stoul(req.get_param_value("pageToken"));
  } catch (...) {
    send_json(res, 400, google_error(400, "Invalid page size or token", "INVALID_ARGUMENT"));
    return false;
  }
  if (size == 0 || size > 1000) {
    send_json(res, 400, google_error(400, "pageSize must be between 1 and 1000", "INVALID_ARGUMENT"));
    return false;
  }
  ojson items = ojson::array();
  // An offset past the end runs no rounds. The resource number is the position in the full list,
  // so the first contact of the page at offset 100 is number 101 whatever the page size.
  for (std::size_t i = offset; i < std::min(list.size(), offset + size); ++i)
    items.push_back(person_json(std::string(prefix) + std::to_string(i + 1), list[i]));
  ojson body;
  // An empty page leaves the member out, so a reader must cope with its absence.
  if (!items.empty()) body[member] = items;
  if (offset + size < list.size()) body["nextPageToken"] = std::to_string(offset + size);
  if (with_total) body["totalPeople"] = list.size();
  send_json(res, 200, body.dump());
  return true;
}

}  // namespace

// The owner is stored as given, so it must be spelled exactly like the account's address that the
// token lookup returns. A first contact creates the list.
void add_people_contact(FakeProviders& fake, const std::string& owner, const std::string& name, const std::string& email,
                        bool other) {
  auto& s = people(fake);
  std::lock_guard lock(s.mu);
  (other ? s.other : s.saved)[owner].push_back({name, email});
}

void install_people_routes(FakeRoutes& routes) {
  FakeProviders& fake = routes.fake();
  // Answers the 400 itself and returns false, so a caller just returns. An empty value counts as
  // missing.
  auto fields_required = [](const httplib::Request& req, httplib::Response& res, const char* name) {
    if (req.has_param(name) && !req.get_param_value(name).empty()) return true;
    send_json(res, 400, google_error(400, std::string(name) + " is required", "INVALID_ARGUMENT"));
    return false;
  };
  routes.add("GET", "/v1/people/me", "people.me", [&fake, fields_required](const httplib::Request& req, httplib::Response& res) {
    auto owner = owner_of(fake, req);
    if (!owner) return send_json(res, 401, k401);
    if (!fields_required(req, res, "personFields")) return;
    // The name is passed empty, so the answer holds the account's address without a "names"
    // member.
    send_json(res, 200, person_json("people/me", Person{"", *owner}).dump());
  });
  routes.add("GET", "/v1/people/me/connections", "people.connections",
             [&fake, fields_required](const httplib::Request& req, httplib::Response& res) {
               auto owner = owner_of(fake, req);
               if (!owner) return send_json(res, 401, k401);
               if (!fields_required(req, res, "personFields")) return;
               auto& s = people(fake);
               // Held through page_of(), which reads the list by reference; the lookup below may
               // also insert an empty list for an owner without contacts.
               std::lock_guard lock(s.mu);
               page_of(s.saved[*owner], "people/c", "connections", req, res, true);
             });
  routes.add("GET", "/v1/otherContacts", "people.other", [&fake, fields_required](const httplib::Request& req, httplib::Response& res) {
    auto owner = owner_of(fake, req);
    if (!owner) return send_json(res, 401, k401);
    if (!fields_required(req, res, "readMask")) return;
    auto& s = people(fake);
    std::lock_guard lock(s.mu);
    // This list is served without a total.
    page_of(s.other[*owner], "otherContacts/c", "otherContacts", req, res, false);
  });
}

}  // namespace dorv::fakes
