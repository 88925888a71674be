#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fakes/fake_providers.h"

// The product's API server as the page uses it, beyond the token routes of fake_providers.h:
//   POST /oauth/pkce/store {state, code_verifier}, POST /oauth/pkce/retrieve {state} (single use; an old
//        entry answers 410 {code: "PKCE_EXPIRED"}, an unknown one 404 {code: "PKCE_NOT_FOUND"})
//   POST /oauth/{provider}/revoke {token}         the refresh token answers 401 from then on
//   GET  /auth/sso/session, POST /auth/sso/logout  never signed in (single sign-on is off here)
//   POST /auth/sso/google/callback                501 "not available yet"
//   POST /analytics/event {type, securityLevel, provider?}
//   POST /auth/device-token {email, provider, accessToken}   {deviceToken} for a live access token
//   GET, PUT, DELETE /sync/profile and /sync/contacts; GET, PUT /sync/labels   {encryptedBlob, version},
//        one copy per device-token owner; a PUT must carry the stored version + 1, else 409
//   GET  /recovery/check/{sha256 hex of the lower-cased address}   {exists, version, lastUpdated}
//   POST /invite {senderName, senderEmail, recipientEmail}          {token, inviteUrl, expiresAt}
//   GET  /desktop/version
//   /yahoo/..., /art/..., /lumo/...   501 "not available yet"
namespace dorv::fakes {

// How long a parked PKCE verifier stays retrievable (default 10 minutes).
void set_pkce_lifetime(FakeProviders& fake, std::chrono::milliseconds lifetime);
// The stored sync copy of `kind` ("profile", "contacts", "labels") for an address, if any.
struct SyncCopy {
  std::string encrypted_blob;
  std::uint64_t version = 0;
};
std::optional<SyncCopy> sync_copy(FakeProviders& fake, const std::string& email, const std::string& kind);

}  // namespace dorv::fakes
