// The fake server's sign-in side as the page and the program meet it: consent pages, PKCE parking, CORS for
// a page on a loopback origin, revocation. Real HTTP on 127.0.0.1.
#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "fakes/fake_oauth_pages.h"
#include "fakes/fake_people.h"
#include "fakes/fake_product_api.h"
#include "fakes/fake_providers.h"
#include "fakes/fake_routes.h"

namespace dorv::fakes {
namespace {

using nlohmann::json;

const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::string consent_target(const std::string& redirect, const std::string& challenge = kChallenge) {
  httplib::Params p{{"client_id", "cid"},
                    {"redirect_uri", redirect},
                    {"response_type", "code"},
                    {"scope", "openid email"},
                    {"state", "st4te"},
                    {"code_challenge", challenge},
                    {"code_challenge_method", "S256"}};
  return "/o/oauth2/v2/auth?" + httplib::detail::params_to_query_str(p);
}

// The query of a redirect's Location as a map.
std::map<std::string, std::string> redirect_query(const httplib::Result& res) {
  std::string location = res->get_header_value("Location");
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(location.substr(location.find('?') + 1), params);
  for (const auto& [k, v] : params) out[k] = v;
  return out;
}

TEST(FakeSignIn, S256ChallengeMatchesRfc7636AppendixB) { EXPECT_EQ(s256_challenge(kVerifier), kChallenge); }

TEST(FakeSignIn, ConsentRedirectsWithACodeThatNeedsTheVerifierAndTheSameRedirect) {
  FakeProviders fake;
  set_consent(fake, "gmail", {.email = "ann@example.com", .name = "Ann"});
  httplib::Client client("127.0.0.1", fake.port());
  const std::string redirect = "http://127.0.0.1:5555/callback";

  auto exchange = [&](const std::string& verifier, const std::string& redirect_uri) {
    auto consent = client.Get(consent_target(redirect));
    EXPECT_EQ(consent->status, 302);
    auto q = redirect_query(consent);
    EXPECT_EQ(q["state"], "st4te");
    EXPECT_TRUE(consent->get_header_value("Location").starts_with(redirect + "?code="));
    json body = {{"code", q["code"]}, {"code_verifier", verifier}, {"redirect_uri", redirect_uri}, {"scope", "openid"}};
    return client.Post("/oauth/gmail/token", body.dump(), "application/json");
  };
  auto good = exchange(kVerifier, redirect);
  ASSERT_EQ(good->status, 200) << good->body;
  auto token = json::parse(good->body);
  EXPECT_EQ(token["email"], "ann@example.com");
  EXPECT_EQ(token["display_name"], "Ann");
  EXPECT_EQ(exchange("not-the-verifier-but-43-characters-long-xxxx", redirect)->status, 400);
  EXPECT_EQ(exchange(kVerifier, "http://127.0.0.1:5556/callback")->status, 400);
}

TEST(FakeSignIn, ConsentRefusesMalformedRequestsAndCanBeDenied) {
  FakeProviders fake;
  httplib::Client client("127.0.0.1", fake.port());
  EXPECT_EQ(client.Get(consent_target("http://127.0.0.1:1/cb"))->status, 400) << "no account to consent as";
  set_consent(fake, "gmail", {.email = "ann@example.com"});
  EXPECT_EQ(client.Get(consent_target("javascript:alert(1)"))->status, 400);
  EXPECT_EQ(client.Get(consent_target("http://127.0.0.1:1/cb", "short"))->status, 400);
  EXPECT_EQ(client.Get("/o/oauth2/v2/auth?client_id=x")->status, 400);

  set_consent_error(fake, "gmail", "access_denied");
  auto denied = client.Get(consent_target("http://127.0.0.1:1/cb"));
  ASSERT_EQ(denied->status, 302);
  EXPECT_EQ(redirect_query(denied), (std::map<std::string, std::string>{{"error", "access_denied"}, {"state", "st4te"}}));
}

TEST(FakeSignIn, ParkedVerifierIsSingleUseAndExpires) {
  FakeProviders fake;
  httplib::Client client("127.0.0.1", fake.port());
  auto post = [&](const std::string& path, const json& body) { return client.Post(path, body.dump(), "application/json"); };
  EXPECT_EQ(post("/oauth/pkce/store", {{"state", "s1"}})->status, 400);
  EXPECT_EQ(post("/oauth/pkce/store", {{"state", "s1"}, {"code_verifier", "v1"}})->status, 200);
  auto first = post("/oauth/pkce/retrieve", {{"state", "s1"}});
  EXPECT_EQ(json::parse(first->body)["code_verifier"], "v1");
  auto again = post("/oauth/pkce/retrieve", {{"state", "s1"}});
  EXPECT_EQ(again->status, 404);
  EXPECT_EQ(json::parse(again->body)["code"], "PKCE_NOT_FOUND");

  set_pkce_lifetime(fake, std::chrono::milliseconds(1));
  post("/oauth/pkce/store", {{"state", "s2"}, {"code_verifier", "v2"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto expired = post("/oauth/pkce/retrieve", {{"state", "s2"}});
  EXPECT_EQ(expired->status, 410);
  EXPECT_EQ(json::parse(expired->body)["code"], "PKCE_EXPIRED");
}

TEST(FakeSignIn, CorsAnswersLoopbackPagesOnlyIncludingPreflightWithAuthorization) {
  FakeProviders fake;
  httplib::Client client("127.0.0.1", fake.port());
  httplib::Headers preflight{{"Origin", "http://127.0.0.1:14200"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "authorization,content-type"}};
  auto ok = client.Options("/gmail/v1/users/me/messages/send", preflight);
  EXPECT_EQ(ok->status, 204);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:14200");
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Headers"), "authorization,content-type");
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Credentials"), "true");

  auto stranger = client.Options("/oauth/pkce/store", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_FALSE(stranger->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(client.Options("/x", {{"Origin", "http://127.0.0.1:80x"}})->has_header("Access-Control-Allow-Origin"));

  auto answer = client.Get("/auth/sso/session", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(json::parse(answer->body)["authenticated"], false);
}

TEST(FakeSignIn, RevokedRefreshTokenAnswers401AndABrowserRefreshNeedsNoPlatform) {
  FakeProviders fake;
  fake.add_refresh_token("gmail", "ann@example.com", "rt-1");
  httplib::Client client("127.0.0.1", fake.port());
  auto refresh = [&](const json& body) { return client.Post("/oauth/gmail/refresh", body.dump(), "application/json"); };
  EXPECT_EQ(refresh({{"refresh_token", "rt-1"}})->status, 200);
  EXPECT_EQ(refresh({{"refresh_token", "rt-1"}, {"platform", "desktop"}})->status, 200);
  EXPECT_EQ(refresh({{"refresh_token", "rt-1"}, {"platform", "other"}})->status, 400);
  EXPECT_EQ(client.Post("/oauth/gmail/revoke", json{{"token", "rt-1"}}.dump(), "application/json")->status, 200);
  auto revoked = refresh({{"refresh_token", "rt-1"}});
  EXPECT_EQ(revoked->status, 401);
  EXPECT_TRUE(json::parse(revoked->body)["message"].is_string());
  EXPECT_TRUE(fake.refresh_tokens("gmail", "ann@example.com").empty());
}

TEST(FakeSignIn, SyncCopiesNeedADeviceTokenAndTheNextVersion) {
  FakeProviders fake;
  fake.add_account(Provider::Gmail, "ann@example.com", "at-ann", {});
  httplib::Client client("127.0.0.1", fake.port());
  auto device = client.Post("/auth/device-token",
                            json{{"email", "Ann@Example.com"}, {"provider", "gmail"}, {"accessToken", "at-ann"}}.dump(),
                            "application/json");
  ASSERT_EQ(device->status, 200);
  httplib::Headers auth{{"Authorization", "Bearer " + json::parse(device->body)["deviceToken"].get<std::string>()}};
  EXPECT_EQ(client.Get("/sync/profile")->status, 401);
  EXPECT_EQ(client.Get("/sync/profile", auth)->status, 404);
  auto put = [&](std::uint64_t version) {
    return client.Put("/sync/profile", auth, json{{"encryptedBlob", "b" + std::to_string(version)}, {"version", version}}.dump(),
                      "application/json");
  };
  EXPECT_EQ(put(1)->status, 200);
  EXPECT_EQ(put(1)->status, 409);
  EXPECT_EQ(json::parse(put(3)->body)["version"], 1);
  EXPECT_EQ(put(2)->status, 200);
  EXPECT_EQ(sync_copy(fake, "ann@example.com", "profile")->encrypted_blob, "b2");
  EXPECT_EQ(client.Post("/auth/device-token", json{{"email", "ann@example.com"}, {"provider", "gmail"}, {"accessToken", "forged"}}.dump(),
                        "application/json")->status, 401);
  EXPECT_EQ(client.Get("/yahoo/messages")->status, 501);
}

TEST(FakeSignIn, PeopleListsTheAccountsContactsInPages) {
  FakeProviders fake;
  fake.add_account(Provider::Gmail, "ann@example.com", "at-ann", {});
  fake.add_account(Provider::Outlook, "bob@example.com", "at-bob", {});
  for (int i = 0; i < 3; ++i) add_people_contact(fake, "ann@example.com", "P" + std::to_string(i), "p" + std::to_string(i) + "@x.io");
  add_people_contact(fake, "ann@example.com", "", "other@x.io", true);
  httplib::Client client("127.0.0.1", fake.port());
  httplib::Headers ann{{"Authorization", "Bearer at-ann"}};

  auto first = client.Get("/v1/people/me/connections?personFields=names,emailAddresses&pageSize=2", ann);
  ASSERT_EQ(first->status, 200);
  auto page = json::parse(first->body);
  EXPECT_EQ(page["connections"].size(), 2u);
  EXPECT_EQ(page["connections"][0]["emailAddresses"][0]["value"], "p0@x.io");
  EXPECT_EQ(page["totalPeople"], 3);
  auto second = json::parse(client.Get("/v1/people/me/connections?personFields=names&pageSize=2&pageToken=" +
                                       page["nextPageToken"].get<std::string>(), ann)->body);
  EXPECT_EQ(second["connections"].size(), 1u);
  EXPECT_FALSE(second.contains("nextPageToken"));

  auto other = json::parse(client.Get("/v1/otherContacts?readMask=emailAddresses", ann)->body);
  EXPECT_EQ(other["otherContacts"][0]["emailAddresses"][0]["value"], "other@x.io");
  EXPECT_FALSE(other["otherContacts"][0].contains("names"));
  EXPECT_EQ(json::parse(client.Get("/v1/people/me?personFields=emailAddresses", ann)->body)["emailAddresses"][0]["value"],
            "ann@example.com");

  EXPECT_EQ(client.Get("/v1/people/me/connections?personFields=names")->status, 401);
  EXPECT_EQ(client.Get("/v1/people/me/connections?personFields=names", {{"Authorization", "Bearer at-bob"}})->status, 401)
      << "an Outlook token opens no Google contacts";
  EXPECT_EQ(client.Get("/v1/people/me/connections", ann)->status, 400);
  EXPECT_EQ(client.Get("/v1/people/me/connections?personFields=names&pageSize=0", ann)->status, 400);
  EXPECT_EQ(client.Get("/v1/people/me/connections?personFields=names&pageToken=x", ann)->status, 400);
}

}  // namespace
}  // namespace dorv::fakes
