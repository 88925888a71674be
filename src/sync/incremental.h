#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

namespace dorv::sync {

struct StepContext;

// Empty history pages (no records, a next page) read one after another in one step before the history is
// given up and the backfill started again.
inline constexpr std::size_t kMaxEmptyHistoryPages = 20;

// The Gmail history step: one history request since `cursor` (a history id), applied in record order.
//  - 404: the history id has expired: warns, stores NotStarted (the backfill starts again; existing rows
//    stay) and succeeds with nothing.
//  - A page without records but with a nextPageToken: the next page is read at once; after
//    kMaxEmptyHistoryPages such pages the history is given up like an expired one.
//  - messagesAdded: each message not yet stored (and not set aside) is fetched with format=full and
//    stored. A 404 skips it. A lasting failure (another 4xx, a body that is not a message) is counted
//    towards setting it aside (set_aside.h) and the step goes on; a 5xx lets the step go on but ends it
//    with that error; 401, rate limits, transport and store failures end it at once.
//    messagesDeleted: rows deleted. labelsAdded: the ids merged into the row's label_ids (kept once, in
//    order). labelsRemoved: the ids taken out.
//  - The new cursor, only when every added message is stored or set aside: with a nextPageToken, the id
//    of the last history record applied (so the rest of the changes come on the next poll); otherwise
//    the answer's historyId; neither: unchanged.
//  - Then "{email}:last_sync_ts" = now in Unix milliseconds.
// A step that fails leaves the cursor where it was; changes applied before the failure stay, and applying
// them again is harmless. Answers the messages stored, in order.
Result<std::vector<NewMessage>, SyncError> gmail_history_step(const StepContext& ctx, const std::string& cursor);

// The Graph delta step: one GET of `cursor` (a delta or next link, followed only on the Graph origin).
//  - 410: the delta token has expired: warns, stores NotStarted and succeeds with nothing.
//  - A removed entry deletes its row. Another entry (delta links select only the id) whose row is
//    missing is fetched by id with the import's $select and Prefer, mapped like the import (secure flag
//    included), stored and answered; a row already stored, or a set-aside message, is left alone and not
//    answered. A 404 skips the entry; other failures count as in the Gmail history step.
//  - The new cursor, only when every entry is stored or set aside: the page's next link, else its delta
//    link, else unchanged; then "{email}:outlook_sync_ts" = now in Unix milliseconds.
Result<std::vector<NewMessage>, SyncError> graph_delta_step(const StepContext& ctx, const std::string& cursor);

// The sync_kv key of an account's last incremental step time: "{email}:last_sync_ts" for Gmail,
// "{email}:outlook_sync_ts" for Outlook.
std::string last_step_key(std::string_view email, std::string_view provider);

}  // namespace dorv::sync
