#pragma once

#include <string>

#include "fakes/fake_providers.h"

// Microsoft Graph contacts as the page imports them (bearer access tokens of the Outlook accounts):
//   GET /v1.0/me/contacts?$top=n&$select=…&$skip=k   {value: [{displayName, emailAddresses: [{name, address}]}],
//                                                      @odata.nextLink (the same query options, next $skip)}
//   POST /_fake/graph-contacts/next-link {url}        test control: every page answers this paging link
//                                                      instead of its own (an empty url restores them)
namespace dorv::fakes {

// A contact in the address book of `owner` (an Outlook account of the fake).
void add_graph_contact(FakeProviders& fake, const std::string& owner, const std::string& name, const std::string& email);

}  // namespace dorv::fakes
