#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}

// One message fetched by id and stored, the same way for every step that imports messages one by one
// (the Gmail backfill and history, the Graph delta step, the retry of set-aside messages). Each row is
// stored as mail of `account_email`, the account whose mailbox was read.
namespace dorv::sync {

struct StepContext;

// Reads one message answer and stores it. Answers the stored record; none when the provider no longer
// has the message (404); or why it could not be imported: the transport failure (Network), the status
// as check_response reads it (401, rate limits, other statuses), Parse for a body that cannot be read
// as the provider's message record, Database when the store fails. classify_message_failure tells how
// each counts.
Result<std::optional<NewMessage>, SyncError> import_gmail_response(db::DbState& db, std::string_view account_email,
                                                                  const Result<platform::HttpResponse, SyncError>& answer);
// The first half of import_gmail_response: the message read and converted, not stored yet (none: 404), so
// that a caller can store the messages of a whole page in one transaction (store_messages).
Result<std::optional<MessageWrite>, SyncError> read_gmail_response(
    const Result<platform::HttpResponse, SyncError>& answer);
Result<std::optional<NewMessage>, SyncError> import_graph_response(db::DbState& db, std::string_view account_email,
                                                                  const Result<platform::HttpResponse, SyncError>& answer);

// Fetches the message `id` of the step's account ("gmail": format=full; "outlook": the import's $select
// with plain-text bodies) and imports it as above.
Result<std::optional<NewMessage>, SyncError> import_message_by_id(const StepContext& ctx, std::string_view provider,
                                                                 const std::string& id);

// Retries up to kSetAsideRetriesPerPoll of the account's set-aside messages, oldest first: an imported
// one leaves the record (info "Set-aside message {id} of {email} imported"), one the provider no longer
// has leaves it too, one still failing waits behind the others. Stops at the first failure that says
// nothing about the message (401, rate limit, transport): the step that follows meets it too. Answers the
// messages imported. Failures to read or write the record are logged and cost only this retry.
std::vector<NewMessage> retry_set_aside(const StepContext& ctx, std::string_view provider);

}  // namespace dorv::sync
