/*
 * Plays the consent step of sign-in without a person in front of it. A test first stores an answer
 * per provider, either an account to grant or an error; a later visit to that provider's page
 * checks the request, copies the stored answer and redirects back at once. For a grant, the
 * freshly made code is handed to FakeProviders together with the request's challenge and redirect
 * address, and the token route redeems it there. The stored answers and the code counter sit in
 * one ConsentState with its own mutex.
 */
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_oauth_pages.h"
#include "fakes/fake_routes.h"
#include "platform/crypto.h"

namespace dorv::fakes {
namespace {

// Holds a grant or an error. consent() looks at the error first and reads the grant when the error
// is empty, so a refusal needs a non-empty error text.
struct Consent {
  std::optional<TokenGrant> grant;
  std::string error;
};

struct ConsentState {
  std::mutex mu;
  std::map<std::string, Consent> by_provider;  // guarded by mu
  // Raised before use and shared by the providers, so the first code ends in 1 and no two consents
  // get the same code.
  std::uint64_t issued = 0;                    // guarded by mu
};

void bad_request(httplib::Response& res, const std::string& why) {
  res.status = 400;
  res.set_content("<!doctype html><title>Error 400</title><h1>Error 400: invalid_request</h1><p>" + why + "</p>",
                  "text/html; charset=utf-8");
}

std::string with_query(const std::string& uri, const httplib::Params& params) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + httplib::detail::params_to_query_str(params);
}

void consent(FakeProviders& fake, const std::string& provider, const httplib::Request& req, httplib::Response& res) {
  auto param = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); };
  std::string redirect_uri = param("redirect_uri");
  if (param("client_id").empty()) return bad_request(res, "Missing required parameter: client_id");
  // Until the redirect address has passed this check, errors can go to the page alone.
  if (!redirect_uri.starts_with("http://") && !redirect_uri.starts_with("https://"))
    return bad_request(res, "Invalid parameter value for redirect_uri");
  if (param("response_type") != "code") return bad_request(res, "Invalid parameter value for response_type");
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, base64url without padding
  // takes 43 characters.
  if (param("code_challenge_method") != "S256" || param("code_challenge").size() != 43)
    return bad_request(res, "Invalid code_challenge");
  if (param("state").empty()) return bad_request(res, "Missing required parameter: state");

  auto& state = fake.extension<ConsentState>();
  Consent answer;
  std::string code;
  {
    // The lock covers the lookup and the counter and is released before add_auth_code takes the
    // server's own mutex, so the two are not nested.
    std::lock_guard lock(state.mu);
    auto it = state.by_provider.find(provider);
    if (it == state.by_provider.end()) return bad_request(res, "No account to consent as (set_consent)");
    // A copy, so the stored answer stays in place and serves later consents too.
    answer = it->second;
    code = "4/fake-code-" + std::to_string(++state.issued);
  }
  httplib::Params back;
  if (!answer.error.empty()) {
    back.emplace("error", answer.error);
  } else {
    TokenGrant grant = *answer.grant;
    grant.code_challenge = param("code_challenge");
    grant.redirect_uri = redirect_uri;
    // The code must be known to the token route before the redirect goes out, since the client may
    // redeem it at once.
    fake.add_auth_code(provider, code, std::move(grant));
    back.emplace("code", code);
  }
  back.emplace("state", param("state"));
  res.status = 302;
  res.set_header("Location", with_query(redirect_uri, back));
}

}  // namespace

// Hashes the verifier's bytes and encodes the digest without padding. api_token compares the
// result with the challenge that consent() stored in the grant.
std::string s256_challenge(std::string_view verifier) {
  auto digest = platform::sha256(platform::as_bytes(verifier));
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void set_consent(FakeProviders& fake, const std::string& provider, TokenGrant grant) {
  auto& state = fake.extension<ConsentState>();
  std::lock_guard lock(state.mu);
  // Replaces whatever was stored for the provider, an earlier refusal included.
  state.by_provider[provider] = Consent{std::move(grant), {}};
}

void set_consent_error(FakeProviders& fake, const std::string& provider, const std::string& error) {
  auto& state = fake.extension<ConsentState>();
  std::lock_guard lock(state.mu);
  state.by_provider[provider] = Consent{std::nullopt, error};
}

namespace {

// POST /_fake/consent {provider, email, name}: the account the next consents for `provider` grant (a second
// user signing in from another window of a journey). Not recorded itself.
void set_consent_by_request(FakeProviders& fake, const httplib::Request& req, httplib::Response& res) {
  // With exceptions off, malformed JSON gives a value that is not an object; text() then returns
  // empty strings and the provider check answers 400.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  auto text = [&](const char* key) {
    auto it = body.is_object() ? body.find(key) : body.end();
    return body.is_object() && it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string provider = text("provider");
  if (provider != "gmail" && provider != "outlook" && provider != "yahoo")
    return send_json(res, 400, R"({"error":"provider must be gmail, outlook or yahoo"})");
  if (text("email").find('@') == std::string::npos) return send_json(res, 400, R"({"error":"email is required"})");
  set_consent(fake, provider, {.email = text("email"), .name = text("name"), .scope = provider == "gmail" ? "openid email profile" : "openid offline_access"});
  send_json(res, 200, "{}");
}

}  // namespace

void install_oauth_pages(FakeRoutes& routes) {
  // Goes straight to the server instead of through routes.add, so no script can replace its answer
  // either.
  routes.server().Post("/_fake/consent", [&fake = routes.fake()](const httplib::Request& req, httplib::Response& res) {
    set_consent_by_request(fake, req, res);
  });
  const std::pair<const char*, const char*> pages[] = {
      {"gmail", "/o/oauth2/v2/auth"},
      {"outlook", "/common/oauth2/v2.0/authorize"},
      {"yahoo", "/oauth2/request_auth"},
  };
  for (const auto& [provider, path] : pages) {
    // The provider is copied into the handler. The route name, such as "consent.gmail", is the key
    // for scripting this page.
    routes.add("GET", path, std::string("consent.") + provider,
               [&fake = routes.fake(), provider = std::string(provider)](const httplib::Request& req, httplib::Response& res) {
                 consent(fake, provider, req, res);
               });
  }
}

}  // namespace dorv::fakes
