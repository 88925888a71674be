#pragma once

#include <string>

#include "fakes/fake_providers.h"

// The Google People API as the page reads contacts from it (bearer access tokens of the Gmail accounts):
//   GET /v1/people/me?personFields=…                      the account's own name and address
//   GET /v1/people/me/connections?personFields=…&pageSize=n&pageToken=t   {connections, nextPageToken, totalPeople}
//   GET /v1/otherContacts?readMask=…&pageSize=n&pageToken=t                {otherContacts, nextPageToken}
// personFields / readMask are required (400 otherwise, as Google answers); pageSize is 1 to 1000.
namespace dorv::fakes {

// A contact of `owner` (a Gmail account of the fake); `other` puts it among "other contacts" (people the
// owner wrote to but never saved).
void add_people_contact(FakeProviders& fake, const std::string& owner, const std::string& name, const std::string& email,
                        bool other = false);

}  // namespace dorv::fakes
