#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

// One local HTTP server (127.0.0.1) that plays the outside services the program talks to:
//   - the Gmail API       /gmail/v1/users/me/{profile, messages, messages/{id}?format=full, history}
//   - Microsoft Graph     /v1.0/me/messages, /v1.0/me/messages/{id}, /v1.0/me/mailFolders/inbox/messages/delta
//   - the product's API server  /oauth/{provider}/client-id, /oauth/{provider}/token, /oauth/{provider}/refresh
// and, from the route files beside this one (fake_*_routes.cpp, see fake_routes.h), the providers' consent
// pages, the rest of the product's API server and CORS answers for a page on a loopback origin.
// Record shapes follow the providers' public documentation. Every request is recorded (method, raw target,
// headers, body) before it is answered, and each route can be scripted to fail (status, body, delay).
//
// Accounts are selected by their bearer access token: a request to Gmail or Graph without a token that
// belongs to an account of that provider answers 401. The API server's refresh and code exchange mint new
// access tokens that the mailboxes accept at once, so a refresh followed by a sync works end to end.
//
// Threads: all members may be called from any thread while the server runs (one mutex guards the state).
namespace dorv::fakes {

// One message of a fake mailbox, independent of the provider that serves it.
// A file carried by a message; Gmail lists it by an attachment id and serves its bytes on request.
struct FakeAttachment {
  std::string filename;
  std::string mime_type;
  std::string data;
};

struct FakeMessage {
  std::string id;
  std::string thread_id;
  std::string from_name;     // may be empty: the From header is then the bare address
  std::string from_address;
  std::string subject;
  std::string snippet;
  std::int64_t date_ms = 0;  // Gmail internalDate / Graph receivedDateTime
  bool unread = false;
  std::optional<std::string> share_uuid;  // sent as the header x-dorv-uuid
  std::string text_body;                  // text/plain part; empty = no such part
  std::string html_body;                  // text/html part; empty = no such part
  std::vector<FakeAttachment> attachments;  // Gmail only
};

enum class Provider { Gmail, Outlook };

// A deterministic mailbox: the same spec always gives the same messages (ids, dates, words).
struct MailboxSpec {
  Provider provider = Provider::Gmail;
  std::size_t count = 20;
  std::uint64_t seed = 1;
  std::size_t body_bytes = 600;  // approximate size of each body
  unsigned secure_every = 5;     // every n-th message carries x-dorv-uuid (0 = none)
  unsigned html_only_every = 4;  // every n-th message has only an HTML body (0 = none)
  unsigned unread_every = 3;     // every n-th message is unread (0 = none)
  std::int64_t newest_date_ms = 1'765'000'000'000;
};
std::vector<FakeMessage> generate_mailbox(const MailboxSpec& spec);

// Routes that can be scripted.
enum class Route {
  GmailProfile,
  GmailList,
  GmailGet,
  GmailHistory,
  GraphList,
  GraphGet,
  GraphDelta,
  ApiClientId,
  ApiToken,
  ApiRefresh,
};

// A scripted answer for the next `times` requests of a route (times < 0: every request). With status 0 the
// route answers normally after `delay`; otherwise it answers `status` with `body` (any text: malformed JSON,
// duplicate keys...) and `headers` (e.g. Retry-After) after `delay`. With `message_id` set it applies only to
// the requests of that one message (GmailGet, GraphGet) and waits for them, whatever is scripted before it.
struct Scripted {
  int status = 0;
  std::string body;
  std::string content_type = "application/json; charset=UTF-8";
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds delay{0};
  int times = 1;
  std::string message_id;
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;                          // raw path and query, exactly as on the request line
  std::string path;                            // percent-decoded path
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// What the API server's code exchange answers for one authorization code.
struct TokenGrant {
  std::string email;
  std::string name;
  std::string scope;
  std::optional<std::uint64_t> expires_in = 3600;
  bool with_refresh_token = true;
  // Set by a consent page: the exchange then requires the matching code_verifier (S256) and redirect_uri.
  std::string code_challenge;
  std::string redirect_uri;
};

// How the API server's refresh answers.
struct RefreshPolicy {
  std::optional<std::uint64_t> expires_in = 3600;  // absent: the member is left out
  bool rotate = false;                             // send (and require from then on) a new refresh token
};

class FakeProviders {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port) and serves on a thread of its own until destroyed.
  explicit FakeProviders(int port = 0);
  ~FakeProviders();
  FakeProviders(const FakeProviders&) = delete;
  FakeProviders& operator=(const FakeProviders&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}": the base address of all three services.
  std::string base_url() const;

  // Mailboxes. `access_token` is accepted as the account's bearer token from the start.
  void add_account(Provider provider, const std::string& email, const std::string& access_token,
                   std::vector<FakeMessage> messages);
  // Mailbox changes after the start; each becomes one Gmail history record / one Graph delta change.
  void add_message(const std::string& email, FakeMessage message);
  void delete_message(const std::string& email, const std::string& id);
  void set_unread(const std::string& email, const std::string& id, bool unread);
  // Gmail: every history id known so far becomes too old (404); Graph: every delta token so far answers 410.
  void expire_history(const std::string& email);
  std::uint64_t gmail_history_id(const std::string& email) const;
  // Graph messages of the delta walk per page (also settable per request with Prefer: odata.maxpagesize=n).
  void set_graph_delta_page_size(std::size_t n);

  // API server.
  void set_client_id(const std::string& provider, const std::string& client_id);
  // A stored refresh token of an account; the refresh answers a new access token valid for that account.
  void add_refresh_token(const std::string& provider, const std::string& email, const std::string& refresh_token);
  void set_refresh_policy(RefreshPolicy policy);
  void add_auth_code(const std::string& provider, const std::string& code, TokenGrant grant);
  // A revoked refresh token answers 401 from then on (as a real revocation does).
  void revoke_refresh_token(const std::string& refresh_token);
  // The refresh tokens currently accepted for an account (after rotations).
  std::vector<std::string> refresh_tokens(const std::string& provider, const std::string& email) const;

  // The account whose bearer `access_token` is accepted for `provider`, if any.
  std::optional<std::string> account_for_token(Provider provider, const std::string& access_token) const;

  // Failures and recording. Routes of the route files are scripted by their name (fake_routes.h).
  void script(Route route, Scripted answer);
  void script(const std::string& route_name, Scripted answer);
  void clear_scripts();
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  // The state of one route file, made on first use and kept as long as the server: route files keep
  // what they serve here, and tests reach it through the route file's own header.
  template <class T>
  T& extension() {
    std::lock_guard lock(extensions_mu_);
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex extensions_mu_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;  // guarded by extensions_mu_
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// Standard base64url without padding (as Gmail sends part bodies).
std::string base64url_encode(std::string_view bytes);

}  // namespace dorv::fakes
