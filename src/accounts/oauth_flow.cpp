/*
 * Signs an account in through the system browser, renews its access token and disconnects it
 * again. A sign-in binds the loopback port first, since the redirect address needs it, then opens
 * the browser, waits for the callback listener's outcome and trades the code for tokens at the API
 * server. The refresh token goes to the credential store, the access token with its expiry to the
 * TokenMap; refresh_account_token later reads the first and replaces the second. Refresh and
 * disconnect of one account exclude each other through a mutex from RefreshLocks, when that state
 * is registered.
 */
#include "accounts/oauth_flow.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "accounts/api_server.h"
#include "accounts/oauth_listener.h"
#include "accounts/oauth_tokens.h"
#include "accounts/oauth_url.h"
#include "accounts/providers.h"
#include "accounts/token_map.h"
#include "config/endpoints.h"
#include "platform/credential_store.h"
#include "platform/crypto.h"
#include "platform/hex.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::accounts {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kOAuthTarget = "dorv_desktop_lib::commands::oauth";
constexpr std::string_view kSettingsTarget = "dorv_desktop_lib::commands::settings";
constexpr std::string_view kScopeWarning =
    "Contacts permission was not granted. Please reconnect Gmail and check all permission boxes on the consent "
    "screen.";

// Wall clock rather than steady clock, because the expiry is kept as Unix milliseconds and handed
// to the page.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failure that the page receives as a normal answer with ok false; make_err in run_oauth_flow is
// a rejection instead. ordered_json keeps the members in the order they are set here.
ordered_json failed(std::string message) {
  ordered_json result;
  result["ok"] = false;
  result["token"] = nullptr;
  result["message"] = std::move(message);
  return result;
}

// GMAIL_DESKTOP_CLIENT_ID, then GMAIL_CLIENT_ID (OUTLOOK_... alike); set counts even when empty.
std::optional<std::string> client_id_from_environment(const std::string& provider) {
  const char* desktop = provider == "gmail" ? "GMAIL_DESKTOP_CLIENT_ID" : "OUTLOOK_DESKTOP_CLIENT_ID";
  const char* general = provider == "gmail" ? "GMAIL_CLIENT_ID" : "OUTLOOK_CLIENT_ID";
  // The first variable that exists wins, so the desktop name overrides the general one. An empty
  // value is returned too and makes run_oauth_flow skip the server lookup.
  for (const char* name : {desktop, general})
    if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::vector<std::string> split_scopes(const std::string& scope) {
  std::vector<std::string> out;
  std::istringstream in(scope);
  // Extraction splits at any run of white space, so a blank scope text gives an empty list and
  // never an empty piece.
  for (std::string piece; in >> piece;) out.push_back(piece);
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    // dump() adds the quotes and escapes what is inside, so the log shows where each scope ends:
    // ["openid", "email"].
    text += nlohmann::json(items[i]).dump();
  }
  return text + "]";
}

}  // namespace

OAuthAnswer run_oauth_flow(platform::Shell& app, TokenMap& tokens, const std::string& provider,
                             const OAuthFlowOptions& options) {
  if (provider == "yahoo")
    return failed("Yahoo uses server-mediated OAuth via " + config::api_base() +
                  "/oauth/yahoo/callback (not yet implemented)");
  auto config = provider_oauth_config(provider);
  if (!config) return failed("Unknown provider: " + provider);

  // The verifier and the state are drawn separately, so the state, which travels through the
  // browser's address, tells nothing about the verifier. The 16 state bytes become 32 hex digits,
  // which need no escaping in a query.
  std::array<std::uint8_t, 32> verifier_bytes{};
  std::array<std::uint8_t, 16> state_bytes{};
  if (auto r = platform::random_bytes(verifier_bytes); !r) return make_err("Random source failed: " + r.error());
  if (auto r = platform::random_bytes(state_bytes); !r) return make_err("Random source failed: " + r.error());
  PkcePair pkce = make_pkce(verifier_bytes);
  std::string state = platform::hex_encode(state_bytes);

  // Bound and listening before the browser opens: a redirect that arrives before the listener task
  // runs waits in the socket's queue instead of being refused.
  auto listener = bind_loopback_listener();
  if (!listener) return make_err("Failed to bind localhost listener: " + listener.error());
  std::uint16_t port = listener->port;
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";

  std::string client_id;
  if (auto from_env = client_id_from_environment(provider)) {
    client_id = std::move(*from_env);
  } else {
    auto fetched = fetch_client_id(tokens.http(), config::api_base(), provider);
    if (!fetched) {
      const auto& e = fetched.error();
      switch (e.kind) {
        case ApiServerError::Kind::Transport: return failed("Failed to fetch client ID: " + e.text);
        case ApiServerError::Kind::Status:
          return failed("Server returned " + status_with_reason(e.status) + " for " + provider + " client ID");
        case ApiServerError::Kind::Parse: return failed("Invalid client ID response: " + e.text);
      }
    }
    client_id = std::move(fetched).value();
  }

  std::string url = build_auth_url(*config, client_id, redirect_uri, pkce, state);
  if (auto opened = app.open_url(url); !opened) return failed("Failed to open browser: " + opened.error());
  log::info(kOAuthTarget, "OAuth started for {}, listening on 127.0.0.1:{}", provider, port);

  // The listener stops when this flow ends, whatever the reason, so a late browser finds no port.
  auto outcome = std::make_shared<platform::OneShot<CallbackOutcome>>();
  platform::CancellationToken stop_listener;
  // Declared after the steps that can fail earlier and before the task starts, so each return from
  // here on cancels the listener through the destructor.
  struct StopOnExit {
    platform::CancellationToken token;
    ~StopOnExit() { token.cancel(); }
  } stop_on_exit{stop_listener};
  // The task can outlive this call, as cancelling only asks it to stop. It therefore owns the
  // socket and its own copy of the state, and shares the outcome, so a late result still has
  // somewhere to go.
  app.runtime().spawn_long(
      [l = std::make_shared<LoopbackListener>(std::move(listener).value()), state, outcome, stop_listener]() mutable {
        run_callback_listener(std::move(*l), state, outcome, stop_listener);
      });

  // Quit ends the wait at once: an abandoned sign-in never holds the program open.
  auto received = outcome->wait_for(options.browser_timeout, app.runtime().shutdown_token());
  // An empty result means either time-out or quit; the shutdown token tells them apart. A callback
  // that did arrive is still processed even if quitting has begun.
  if (!received && app.runtime().shutdown_token().is_cancelled()) return failed("Sign-in cancelled: Dorv is quitting.");
  // The wording is tied to the default browser_timeout: 300'000 ms are 5 minutes.
  if (!received) return failed("OAuth timed out -- no response within 5 minutes.");
  if (!received->ok()) return failed(std::get<std::string>(received->value));
  const auto& callback = std::get<CallbackSuccess>(received->value);
  // The listener already drops callbacks with another state; this repeats the check right before
  // the code is used, so the exchange does not depend on the listener alone.
  if (!platform::constant_time_equal(platform::as_bytes(callback.state), platform::as_bytes(state)))
    return failed("OAuth state mismatch -- possible CSRF attack.");

  auto exchanged = exchange_code(tokens.http(), config::api_base(), provider, callback.code, pkce.verifier,
                                       redirect_uri);
  if (!exchanged) {
    const auto& e = exchanged.error();
    switch (e.kind) {
      case ApiServerError::Kind::Transport: return failed("Token exchange request failed: " + e.text);
      case ApiServerError::Kind::Status:
        return failed("Token exchange failed (" + status_with_reason(e.status) + "): " + e.text);
      case ApiServerError::Kind::Parse: return failed("Failed to parse token response: " + e.text);
    }
  }
  auto& token = exchanged.value();
  // The email is half of the key under which both tokens are kept, so without it nothing can be
  // stored. The flow ends before anything has been written.
  if (!token.email) return failed("Token exchange succeeded but no email returned.");
  const std::string& email = *token.email;

  std::vector<std::string> scopes = split_scopes(token.scope.value_or(""));
  // An absent or blank scope text says nothing about what was granted, so it raises no warning.
  // "openid email" does, as neither piece contains the contacts scope; the sign-in still goes on,
  // with only the page being told.
  if (provider == "gmail" && !scopes.empty()) {
    bool has_contacts = std::any_of(scopes.begin(), scopes.end(), [](const std::string& s) {
      return s.find("contacts.readonly") != std::string::npos;
    });
    if (!has_contacts) {
      log::warn(kOAuthTarget, "Gmail token for {} missing contacts scopes. Granted: {}", email, quoted_list(scopes));
      (void)app.emit("oauth:scope-warning", nlohmann::json(kScopeWarning));
    }
  }

  if (token.refresh_token) {
    // A failed store does not fail the sign-in: the access token still works for this run, and the
    // error is only logged.
    if (auto stored = store_refresh_token(app.credentials(), provider, email, *token.refresh_token); !stored) {
      log::error(kOAuthTarget, "Failed to store refresh token: {}", stored.error());
    } else {
      log::info(kOAuthTarget, "Refresh token stored for {}:{}", provider, email);
    }
  }
  // Read after the exchange has answered, so the lifetime counts from about now: at 1'000'000 ms
  // an expires_in of 3600 gives 4'600'000.
  std::int64_t expires_at = expiry_from_now(now_ms(), token.expires_in);
  // Inserted before "oauth:complete" goes out, so whoever reacts to that event finds the token
  // already in the map.
  tokens.insert(TokenEntry{token.access_token, email, provider, expires_at});
  app.show_main_window();
  (void)app.emit("oauth:complete", nlohmann::json{{"provider", provider}, {"email", email}});
  log::info(kOAuthTarget, "OAuth complete for {}:{}", provider, email);

  ordered_json out_token;
  out_token["accessToken"] = token.access_token;
  // A missing refresh token is sent as an empty text, not null, and a missing scope as an empty
  // array, so the page sees the same members each time.
  out_token["refreshToken"] = token.refresh_token.value_or("");
  out_token["expiresAt"] = expires_at;
  out_token["provider"] = provider;
  out_token["accountEmail"] = email;
  out_token["scope"] = scopes;
  ordered_json result;
  result["ok"] = true;
  result["token"] = std::move(out_token);
  result["message"] = nullptr;
  return result;
}

Result<RefreshedToken, std::string> refresh_account_token(platform::Shell& app, TokenMap& tokens,
                                                          const std::string& provider, const std::string& email) {
  // An unknown provider would otherwise name a credential entry and an API path of its own choosing.
  if (!is_known_provider(provider)) return make_err("Unknown provider: " + provider);
  // Declared before the lock that uses it: locals are destroyed in reverse order, so the mutex is
  // unlocked before this reference to it is dropped. Without a registered RefreshLocks the refresh
  // runs unlocked.
  std::shared_ptr<std::mutex> account_lock;
  if (auto locks = app.states().find<RefreshLocks>()) account_lock = locks->for_account(provider, email);
  std::unique_lock<std::mutex> hold;
  if (account_lock) hold = std::unique_lock(*account_lock);

  // Read only once the lock is held. Of two refreshes at the same time, the second waits and then
  // reads the token the first one may have rotated, not the one it replaced.
  auto refresh = load_refresh_token(app.credentials(), provider, email);
  if (!refresh) return make_err(std::move(refresh).error());
  auto answer = refresh_token(tokens.http(), config::api_base(), provider, refresh.value());
  if (!answer) {
    const auto& e = answer.error();
    switch (e.kind) {
      case ApiServerError::Kind::Transport: return make_err("Token refresh request failed: " + e.text);
      case ApiServerError::Kind::Status:
        return make_err("Token refresh failed (" + status_with_reason(e.status) + "): " + e.text);
      case ApiServerError::Kind::Parse: return make_err("Failed to parse refresh response: " + e.text);
    }
  }
  auto& token = answer.value();
  // Without a new refresh token in the answer the stored one stays in use. A rotated one that
  // cannot be stored fails the whole refresh, before the new access token reaches the map.
  if (token.refresh_token) {
    if (auto stored = store_refresh_token(app.credentials(), provider, email, *token.refresh_token); !stored)
      return make_err(std::move(stored).error());
  }
  std::int64_t expires_at = expiry_from_now(now_ms(), token.expires_in);
  tokens.insert(TokenEntry{token.access_token, email, provider, expires_at});
  return RefreshedToken{token.access_token, token.refresh_token, expires_at};
}

Result<void, std::string> disconnect_account(platform::Shell& app, const std::string& provider,
                                             const std::string& email) {
  if (!is_known_provider(provider)) return make_err("Unknown provider: " + provider);
  // Under the account's refresh lock: a refresh in flight would otherwise write a rotated refresh token
  // back after the entry is gone, and the account would quietly stay connected.
  std::shared_ptr<std::mutex> account_lock;
  if (auto locks = app.states().find<RefreshLocks>()) account_lock = locks->for_account(provider, email);
  std::unique_lock<std::mutex> hold;
  if (account_lock) hold = std::unique_lock(*account_lock);
  // No live access token stays in memory after a disconnect.
  if (auto tokens = app.states().find<TokenMap>()) tokens->erase(provider, email);
  // The access token is dropped first, so it is gone from the map even when removing the stored
  // entry fails and an error is returned.
  auto removed = app.credentials().remove(platform::kCredentialService, refresh_token_entry_name(provider, email));
  if (removed) {
    log::info(kSettingsTarget, "Removed keychain entry for {}:{}", provider, email);
    return {};
  }
  // Makes a repeated disconnect succeed: the wanted end state, no stored entry, is already there.
  if (removed.error().is_no_entry()) {
    log::info(kSettingsTarget, "No keychain entry for {}:{} (already removed)", provider, email);
    return {};
  }
  return make_err("Failed to remove keychain entry: " + removed.error().message);
}

}  // namespace dorv::accounts
