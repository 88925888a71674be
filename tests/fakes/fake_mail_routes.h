#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "fakes/fake_providers.h"

namespace httplib {
class Server;
}

namespace dorv::fakes {

// The providers' mail API as the page uses it, under the prefix /mail of the fake server (the page's Gmail
// and Graph base addresses point there in tests):
//   Gmail   /mail/gmail/v1/users/me/{profile, messages?q=…, messages/{id}?format=full|metadata,
//           messages/send, messages/{id}/modify, messages/{id}/trash, labels, labels/{id}}
//   Graph   /mail/v1.0/me/{messages?$filter=…&$orderby=…&$search=…, messages/{id}, sendMail,
//           messages/{id}/move, mailFolders/{folder}/messages, outlook/masterCategories}
//   control POST /mail/_accounts {provider, email, token}: a mailbox and the bearer token that opens it;
//           GET /mail/_mailbox?email=…: every stored mail of an address with its raw text and headers.
// One mailbox per address: mail sent to an address that has a mailbox lands there, whichever provider
// the sender used, rendered in the receiving provider's form. Gmail refuses raw mail with a line longer
// than 998 octets; Graph refuses `$orderby` with a `$filter` that does not start with the ordered
// property ("InefficientFilter") and `$search` combined with `$filter` or `$orderby`.
// Cross-origin requests are answered by the server's CORS routes. The state lives as long as the server's
// handlers. Threads: one mutex guards it.
//
// `signed_in` names the account of a bearer token the rest of the fake server issued (the consent pages and
// the product API's code exchange), so an account signed in through them has a mailbox here as well; it is
// called with the mail state's lock held and must not call back.
using TokenOwner = std::function<std::optional<std::pair<Provider, std::string>>(const std::string& token)>;
void install_mail_routes(httplib::Server& server, TokenOwner signed_in = {});

}  // namespace dorv::fakes
