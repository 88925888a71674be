#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}

namespace dorv::sync {

struct StepContext;

// ---- Microsoft Graph records (members not listed are ignored; a member given twice, a missing required
// member or a wrong type makes the whole page unreadable; an optional member that is null is absent) ----

struct OutlookBody {
  std::optional<std::string> content_type;
  std::optional<std::string> content;
};
struct OutlookEmailAddress {
  std::string name;     // required
  std::string address;  // required
};
struct OutlookHeader {
  std::string name;
  std::string value;
};
struct OutlookMessage {
  std::string id;
  std::optional<std::string> subject;
  std::optional<std::string> body_preview;
  std::optional<OutlookBody> body;
  std::optional<std::string> received_date_time;
  std::optional<OutlookEmailAddress> from;  // from.emailAddress; absent when either level is absent
  std::optional<bool> is_read;
  std::optional<std::vector<OutlookHeader>> internet_message_headers;
  bool removed = false;  // delta entries: "@removed" present and not null
};
struct OutlookMessageList {
  std::vector<OutlookMessage> value;
  std::optional<std::string> next_link;
};
struct OutlookDeltaResponse {
  std::vector<OutlookMessage> value;
  std::optional<std::string> next_link;
  std::optional<std::string> delta_link;
};

Result<OutlookMessageList, std::string> parse_outlook_message_list(std::string_view body);
Result<OutlookDeltaResponse, std::string> parse_outlook_delta_response(std::string_view body);
// One message as answered by GET /v1.0/me/messages/{id}.
Result<OutlookMessage, std::string> parse_outlook_message(std::string_view body);

// The $select list of the import, in the record's member order.
inline constexpr std::string_view kOutlookSelect =
    "id,subject,bodyPreview,body,receivedDateTime,from,isRead,internetMessageHeaders";
inline constexpr std::size_t kOutlookPageSize = 100;

// Absolute URLs on the configured Graph base (config::graph_api_base()).
std::string outlook_first_page_url();
std::string outlook_first_delta_url();
std::string outlook_message_url(std::string_view id);  // the id percent-encoded as one path segment

// Graph hands out absolute links (next pages, delta links) and we keep them in the database. One is
// followed only when its scheme, host and port equal those of the configured Graph base, so a forged
// or damaged link never sends the account's token elsewhere. Otherwise Network "unexpected link origin";
// a text that is not a URL is Network with the parser's text.
Result<void, SyncError> check_graph_link(std::string_view url);

// The import's mapping of one Graph message to a row and its plain-text body (HTML converted, a header
// x-dorv-uuid marks a secure message, a missing isRead reads as read, a missing date as 0).
struct OutlookImport {
  NewMessage message;
  std::string body_text;
};
OutlookImport map_outlook_message(const OutlookMessage& message);
// Maps, then store_message (row and body in one transaction) as mail of `account_email`. Database errors only.
Result<NewMessage, SyncError> store_outlook_message(db::DbState& db, const OutlookMessage& message,
                                                    std::string_view account_email);

// One page of an Outlook account's initial import (up to 100 messages, newest first). Resumes at
// `page_link` (the stored next link; absent: the first page) with `messages_fetched` already counted.
// With a next link the phase becomes Backfilling {link, fetched + page size}; after the last page the
// inbox delta query is walked to its delta link, stored as the Incremental cursor, and
// "sync:backfill-complete" follows. Emits "sync:backfill-progress" after every page.
// Answers every message of the page, new or already stored. On any failure the phase is unchanged and
// the rows written so far stay; no failure is logged here.
Result<std::vector<NewMessage>, SyncError> outlook_sync(const StepContext& ctx,
                                                        const std::optional<std::string>& page_link,
                                                        std::uint64_t messages_fetched);

}  // namespace dorv::sync
