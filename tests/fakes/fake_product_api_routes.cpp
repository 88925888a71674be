/*
 * Imitates the product's own API: parking PKCE verifiers, device tokens, versioned sync copies,
 * the recovery check, invites and fixed answers for what is switched off. A device token is given
 * out against a live access token, and its owner's address then selects the sync copies that the
 * sync routes read and write; the recovery check finds the same copies by a hash of that address.
 * All of it shares one ApiState behind one mutex. Calls that take the server's own mutex, such as
 * account_for_token, are made before that lock.
 */
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_product_api.h"
#include "fakes/fake_routes.h"
#include "platform/crypto.h"
#include "platform/hex.h"

namespace dorv::fakes {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A verifier waiting for its single retrieval. Its age is measured on the steady clock, so a
// change of the system time cannot expire it.
struct Parked {
  std::string verifier;
  Clock::time_point stored_at;
};

struct ApiState {
  std::mutex mu;
  std::chrono::milliseconds pkce_lifetime{std::chrono::minutes(10)};  // guarded by mu
  std::map<std::string, Parked> pkce;                                 // by state; guarded by mu
  std::map<std::string, std::string> device_tokens;                   // token -> address; guarded by mu
  std::map<std::pair<std::string, std::string>, SyncCopy> copies;     // (address, kind); guarded by mu
  // When a copy was last written, in wall-clock milliseconds, under the same key as in `copies`.
  // The recovery check reports it.
  std::map<std::pair<std::string, std::string>, std::int64_t> updated_ms;  // guarded by mu
  // Shared by device tokens and invites, so their numbers interleave: "dt-fake-1" may be followed
  // by "inv-fake-2".
  std::uint64_t minted = 0;                                           // guarded by mu
};

ApiState& api_state(FakeProviders& fake) { return fake.extension<ApiState>(); }

const std::string kNotAvailable = R"({"error":{"message":"not available yet"}})";

// Does not throw: malformed JSON gives a value that is not an object, which is_text() then
// refuses.
json body_of(const httplib::Request& req) { return json::parse(req.body, nullptr, false); }
// True for a non-empty string member of an object. The order matters: reading a missing key of a
// const object is not allowed, so `contains` comes first. Once this holds, handlers index the body
// without further checks.
bool is_text(const json& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_string() && !j[key].get<std::string>().empty(); }

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of UTF-8 text can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Wall-clock time, because these values are sent to the client; the verifier's age uses the steady
// clock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The address a sync request acts for: its bearer device token's owner.
std::optional<std::string> device_owner(ApiState& s, const httplib::Request& req) {
  // The caller must hold s.mu. The address comes back in lower case, as the device-token route
  // stored it.
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  auto it = s.device_tokens.find(auth.substr(7));
  if (it == s.device_tokens.end()) return std::nullopt;
  return it->second;
}

// Registers the routes of one kind of copy. The handlers take `kind` by value because they outlive
// this call. Without `with_delete` no DELETE route exists, and such a request falls through to the
// server's general 404.
void install_sync(FakeRoutes& routes, const std::string& kind, bool with_delete) {
  FakeProviders& fake = routes.fake();
  std::string path = "/sync/" + kind;
  routes.add("GET", path, "api.sync." + kind + ".get", [&fake, kind](const httplib::Request& req, httplib::Response& res) {
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    auto owner = device_owner(s, req);
    if (!owner) return send_json(res, 401, R"({"error":{"message":"device token required"}})");
    auto it = s.copies.find({*owner, kind});
    if (it == s.copies.end()) return send_json(res, 404, R"({"error":{"message":"not found"}})");
    send_json(res, 200, json{{"encryptedBlob", it->second.encrypted_blob}, {"version", it->second.version}}.dump());
  });
  routes.add("PUT", path, "api.sync." + kind + ".put", [&fake, kind](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    // Checked before the token, so a malformed body answers 400 even without one. A negative or
    // fractional version is refused here, which keeps the conversion below exact.
    if (!is_text(body, "encryptedBlob") || !body.contains("version") || !body["version"].is_number_unsigned())
      return send_json(res, 400, R"({"error":{"message":"encryptedBlob and version required"}})");
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    auto owner = device_owner(s, req);
    if (!owner) return send_json(res, 401, R"({"error":{"message":"device token required"}})");
    // A copy that does not exist yet counts as version 0, so the first PUT must carry 1. With
    // version 4 stored, 5 is accepted while 4 and 6 are conflicts.
    auto& copy = s.copies[{*owner, kind}];
    auto version = body["version"].get<std::uint64_t>();
    // The stored version goes back with the conflict, so the client can tell how far it is behind.
    if (version != copy.version + 1)
      return send_json(res, 409, json{{"error", {{"message", "version conflict"}}}, {"version", copy.version}}.dump());
    copy = SyncCopy{body["encryptedBlob"].get<std::string>(), version};
    s.updated_ms[{*owner, kind}] = now_ms();
    send_json(res, 200, json{{"version", version}}.dump());
  });
  if (!with_delete) return;
  routes.add("DELETE", path, "api.sync." + kind + ".delete", [&fake, kind](const httplib::Request& req, httplib::Response& res) {
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    auto owner = device_owner(s, req);
    if (!owner) return send_json(res, 401, R"({"error":{"message":"device token required"}})");
    // Removing the copy also resets its version, so the next PUT must start at 1 again. A second
    // DELETE finds nothing and answers 404.
    if (s.copies.erase({*owner, kind}) == 0) return send_json(res, 404, R"({"error":{"message":"not found"}})");
    res.status = 204;
  });
}

}  // namespace

// The lifetime is compared when a verifier is retrieved, so a change also applies to those already
// parked.
void set_pkce_lifetime(FakeProviders& fake, std::chrono::milliseconds lifetime) {
  auto& s = api_state(fake);
  std::lock_guard lock(s.mu);
  s.pkce_lifetime = lifetime;
}

std::optional<SyncCopy> sync_copy(FakeProviders& fake, const std::string& email, const std::string& kind) {
  auto& s = api_state(fake);
  std::lock_guard lock(s.mu);
  // Copies are keyed by lower-case address, so the argument is lowered to match.
  auto it = s.copies.find({lower(email), kind});
  if (it == s.copies.end()) return std::nullopt;
  return it->second;
}

void install_product_api_routes(FakeRoutes& routes) {
  FakeProviders& fake = routes.fake();

  routes.add("POST", "/oauth/pkce/store", "api.pkce.store", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    if (!is_text(body, "state") || !is_text(body, "code_verifier"))
      return send_json(res, 400, R"({"error":"state and code_verifier required"})");
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    // Storing again under the same state replaces the verifier and restarts its lifetime.
    s.pkce[body["state"].get<std::string>()] = Parked{body["code_verifier"].get<std::string>(), Clock::now()};
    send_json(res, 200, R"({"ok":true})");
  });
  routes.add("POST", "/oauth/pkce/retrieve", "api.pkce.retrieve", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    if (!is_text(body, "state")) return send_json(res, 400, R"({"error":"state required"})");
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    auto it = s.pkce.find(body["state"].get<std::string>());
    if (it == s.pkce.end()) return send_json(res, 404, R"({"code":"PKCE_NOT_FOUND"})");
    // Copied out because erasing invalidates the iterator. The entry goes before its age is
    // checked, so an expired one answers 410 once and 404 after that.
    Parked parked = it->second;
    s.pkce.erase(it);  // single use
    if (Clock::now() - parked.stored_at > s.pkce_lifetime) return send_json(res, 410, R"({"code":"PKCE_EXPIRED"})");
    send_json(res, 200, json{{"code_verifier", parked.verifier}}.dump());
  });
  // The provider in the path is not looked at; the token alone decides. An unknown token is
  // answered with 200 too.
  routes.add("POST", "/oauth/([a-z]+)/revoke", "api.revoke", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    if (!is_text(body, "token")) return send_json(res, 400, R"({"error":"token required"})");
    fake.revoke_refresh_token(body["token"].get<std::string>());
    send_json(res, 200, R"({"ok":true})");
  });

  routes.add("GET", "/auth/sso/session", "api.sso.session",
             [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, R"({"authenticated":false})"); });
  routes.add("POST", "/auth/sso/logout", "api.sso.logout", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  routes.add("POST", "/auth/sso/google/callback", "api.sso.callback",
             [](const httplib::Request&, httplib::Response& res) { send_json(res, 501, kNotAvailable); });

  routes.add("POST", "/analytics/event", "api.analytics", [](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    // The provider may be absent, but must be text when given. The event is checked and not stored
    // here.
    bool valid = is_text(body, "type") && body.contains("securityLevel") && body["securityLevel"].is_number() &&
                 (!body.contains("provider") || body["provider"].is_string());
    if (!valid) return send_json(res, 400, R"({"error":"type and securityLevel required"})");
    res.status = 204;
  });

  routes.add("POST", "/auth/device-token", "api.device-token", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    if (!is_text(body, "email") || !is_text(body, "provider") || !is_text(body, "accessToken"))
      return send_json(res, 400, R"({"error":{"message":"email, provider and accessToken required"}})");
    // A provider other than "gmail" is looked up among the Outlook tokens.
    Provider provider = body["provider"] == "gmail" ? Provider::Gmail : Provider::Outlook;
    // The token must belong to the address in the body; case is ignored in the comparison.
    auto owner = fake.account_for_token(provider, body["accessToken"].get<std::string>());
    if (!owner || lower(*owner) != lower(body["email"].get<std::string>()))
      return send_json(res, 401, R"({"error":{"message":"invalid access token"}})");
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    std::string token = "dt-fake-" + std::to_string(++s.minted);
    // Stored in lower case, which makes the keys of `copies` lower case and lets the recovery hash
    // match.
    s.device_tokens[token] = lower(*owner);
    send_json(res, 200, json{{"deviceToken", token}}.dump());
  });
  install_sync(routes, "profile", true);
  install_sync(routes, "contacts", true);
  install_sync(routes, "labels", false);

  // Needs no token. The pattern admits exactly 64 lower-case hex digits; other forms do not reach
  // this handler.
  routes.add("GET", "/recovery/check/([0-9a-f]{64})", "api.recovery", [&fake](const httplib::Request& req, httplib::Response& res) {
    std::string digest = req.matches[1];
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    // A hash cannot be turned back into an address, so the address of each profile copy is hashed
    // and compared until one matches.
    for (const auto& [key, copy] : s.copies) {
      if (key.second != "profile") continue;
      auto d = platform::sha256(platform::as_bytes(key.first));
      if (platform::hex_encode(d) != digest) continue;
      // Reads the time that the PUT stored together with this copy.
      return send_json(res, 200, json{{"exists", true}, {"version", copy.version},
                                      {"lastUpdated", s.updated_ms[key]}}.dump());
    }
    send_json(res, 200, R"({"exists":false,"version":null,"lastUpdated":null})");
  });

  routes.add("POST", "/invite", "api.invite", [&fake](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req);
    if (!is_text(body, "senderName") || !is_text(body, "senderEmail") || !is_text(body, "recipientEmail"))
      return send_json(res, 400, R"({"error":{"message":"senderName, senderEmail and recipientEmail required"}})");
    auto& s = api_state(fake);
    std::lock_guard lock(s.mu);
    std::string token = "inv-fake-" + std::to_string(++s.minted);
    // The link points at this fake server. The expiry lies seven days ahead, 604,800,000
    // milliseconds.
    send_json(res, 200, json{{"token", token}, {"inviteUrl", fake.base_url() + "/invite?token=" + token},
                             {"expiresAt", now_ms() + 7LL * 24 * 3600 * 1000}}.dump());
  });

  routes.add("GET", "/desktop/version", "api.desktop-version",
             [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, R"({"version":"0.1.50"})"); });

  // The areas that are not built share one route name, so a single script entry covers GET and
  // POST of all three.
  for (const char* area : {"/yahoo/.*", "/art/.*", "/lumo/.*"}) {
    routes.add("GET", area, "api.not-built", [](const httplib::Request&, httplib::Response& res) { send_json(res, 501, kNotAvailable); });
    routes.add("POST", area, "api.not-built", [](const httplib::Request&, httplib::Response& res) { send_json(res, 501, kNotAvailable); });
  }
}

}  // namespace dorv::fakes
