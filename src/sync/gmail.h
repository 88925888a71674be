#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}

// The Gmail API records the synchroniser reads, and the import of one full message into a message row.
// Readers are strict (see json_records.h); keys not listed are ignored.
namespace dorv::sync {

struct GmailHeader {
  std::string name;
  std::string value;
};

struct GmailPartBody {
  std::optional<std::string> data;  // base64url without padding
  std::optional<std::string> attachment_id;
  std::optional<std::uint64_t> size;
};

struct GmailPart {
  std::optional<std::string> mime_type;
  std::optional<std::string> filename;
  std::optional<std::vector<GmailHeader>> headers;
  std::optional<GmailPartBody> body;
  std::optional<std::vector<GmailPart>> parts;
};

// GET /gmail/v1/users/me/messages/{id}?format=full
struct GmailFullMessage {
  std::string id;
  std::optional<std::string> thread_id;
  std::optional<std::vector<std::string>> label_ids;
  std::optional<std::string> snippet;
  std::optional<std::string> internal_date;  // decimal Unix milliseconds as text
  std::optional<GmailPart> payload;
};

struct GmailMessageRef {
  std::string id;
};

struct GmailLabelChange {
  GmailMessageRef message;
  std::vector<std::string> label_ids;
};

struct GmailHistoryRecord {
  std::optional<std::vector<GmailMessageRef>> messages_added;    // the `message` of each messagesAdded entry
  std::optional<std::vector<GmailMessageRef>> messages_deleted;  // the `message` of each messagesDeleted entry
  std::optional<std::vector<GmailLabelChange>> labels_added;
  std::optional<std::vector<GmailLabelChange>> labels_removed;
};

// One page of GET /gmail/v1/users/me/history.
struct GmailHistoryResponse {
  std::optional<std::vector<GmailHistoryRecord>> history;
  std::optional<std::string> history_id;
  std::optional<std::string> next_page_token;
};

// One page of GET /gmail/v1/users/me/messages.
struct GmailMessageList {
  std::optional<std::vector<GmailMessageRef>> messages;
  std::optional<std::string> next_page_token;
  std::optional<std::uint64_t> result_size_estimate;
};

// Readers of a response body. Errors: the JSON reader's text ("missing field `id`", "duplicate field `id`",
// "invalid type: ...").
Result<GmailFullMessage, std::string> parse_gmail_full_message(std::string_view body);
Result<GmailHistoryResponse, std::string> parse_gmail_history_response(std::string_view body);
Result<GmailMessageList, std::string> parse_gmail_message_list(std::string_view body);
// The `historyId` (required text) of GET /gmail/v1/users/me/profile.
Result<std::string, std::string> parse_gmail_profile_history_id(std::string_view body);
// The value of a history page's `history` key: null gives none, an array the records in order; anything
// else, or an invalid element, is an error.
Result<std::optional<std::vector<GmailHistoryRecord>>, std::string> parse_gmail_history_record(
    const nlohmann::json& history);

// Reads a message response's body as GmailFullMessage ("error decoding response body: {cause}" when it does
// not parse). The status is not looked at: callers check it first.
Result<GmailFullMessage, std::string> fetch_gmail_message(const platform::HttpResponse& response);

// The body search: depth first from `part` itself. A part whose mimeType begins with `wanted` and that has
// body data answers that data decoded (base64url, then UTF-8); a decoding failure ends the whole search
// with nothing. Otherwise its sub-parts are searched in order.
std::optional<std::string> find_part_text(const GmailPart& part, std::string_view wanted);

// The sender of a From header value: (name, address). "\"Ann\" <a@x>" gives ("Ann", "a@x"); a value
// without "<" is the address alone.
std::pair<std::string, std::string> parse_from_header(std::string_view value);

// The row of a message: sender, subject, snippet, date, read state and share flag.
NewMessage gmail_new_message(const GmailFullMessage& message);
// Its body text: the text/plain part as decoded, else the text/html part through html_to_text, else "".
std::string gmail_body_text(const GmailFullMessage& message);

// Writes the message's row and its body (also when empty) in one transaction (store_message).
// Answers the record also when the row already existed. Errors: the Database error of the write.
Result<NewMessage, SyncError> store_gmail_message(db::DbState& db, const GmailFullMessage& message);

// Paths of the Gmail API requests, relative to its base address. Ids, page tokens and history ids are
// percent-encoded (the providers' own alphabets pass unchanged).
// "/gmail/v1/users/me/messages/{id}?format=full"
std::string gmail_message_path(std::string_view id);
// "/gmail/v1/users/me/messages?maxResults=100", plus "&pageToken={token}" when resuming.
std::string gmail_list_path(std::optional<std::string_view> page_token);
inline constexpr std::string_view kGmailProfilePath = "/gmail/v1/users/me/profile";
// "/gmail/v1/users/me/history?startHistoryId={id}&historyTypes=messageAdded&historyTypes=messageDeleted
//  &historyTypes=labelAdded&historyTypes=labelRemoved&maxResults=100"
std::string gmail_history_path(std::string_view start_history_id);

}  // namespace dorv::sync
