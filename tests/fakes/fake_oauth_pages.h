#pragma once

#include <string>

#include "fakes/fake_providers.h"

// The providers' consent pages (Google /o/oauth2/v2/auth, Microsoft /common/oauth2/v2.0/authorize, Yahoo
// /oauth2/request_auth). They consent at once: a well-formed request is redirected (302) to its
// redirect_uri with a fresh code and the state, and the code is exchanged by the API server's token route
// for the account set here, after checking the PKCE verifier against the challenge and the redirect_uri.
// A test in another process sets that account with POST /_fake/consent {provider, email, name}.
namespace dorv::fakes {

// The account a consent for `provider` ("gmail", "outlook", "yahoo") grants from now on.
void set_consent(FakeProviders& fake, const std::string& provider, TokenGrant grant);
// The user refuses instead: the redirect carries error=`error` (e.g. "access_denied") and the state.
void set_consent_error(FakeProviders& fake, const std::string& provider, const std::string& error);

}  // namespace dorv::fakes
