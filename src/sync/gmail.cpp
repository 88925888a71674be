#include "sync/gmail.h"

#include <limits>

#include "platform/percent_encode.h"
#include "sync/json_records.h"
#include "sync/mime_utils.h"

namespace dorv::sync {
namespace {

namespace jr = json_records;
using nlohmann::json;

// An optional member read with `reader`; absent or null gives none.
template <class Reader>
auto read_optional(const json& obj, std::string_view key, Reader reader)
    -> Result<std::optional<std::decay_t<decltype(reader(std::declval<const json&>()).value())>>, std::string> {
  using T = std::decay_t<decltype(reader(std::declval<const json&>()).value())>;
  const json* v = jr::optional_member(obj, key);
  if (!v) return std::optional<T>{};
  auto r = reader(*v);
  if (!r) return make_err(std::move(r).error());
  return std::optional<T>{std::move(r).value()};
}

template <class Reader>
auto read_required(const json& obj, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const json&>())) {
  auto member = jr::required_member(obj, key);
  if (!member) return make_err(std::move(member).error());
  return reader(*member.value());
}

Result<GmailHeader, std::string> read_header(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailHeader"));
  DORV_READ(name, read_required(v, "name", jr::read_string));
  DORV_READ(value, read_required(v, "value", jr::read_string));
  return GmailHeader{std::move(name), std::move(value)};
}

Result<GmailPartBody, std::string> read_part_body(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailPartBody"));
  DORV_READ(data, read_optional(v, "data", jr::read_string));
  DORV_READ(attachment_id, read_optional(v, "attachmentId", jr::read_string));
  DORV_READ(size, read_optional(v, "size", jr::read_u64));
  return GmailPartBody{std::move(data), std::move(attachment_id), size};
}

// Nesting is bounded by the parser's depth limit.
Result<GmailPart, std::string> read_part(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailPart"));
  DORV_READ(mime_type, read_optional(v, "mimeType", jr::read_string));
  DORV_READ(filename, read_optional(v, "filename", jr::read_string));
  DORV_READ(headers, read_optional(v, "headers", [](const json& h) {
              return jr::read_list<GmailHeader>(h, read_header);
            }));
  DORV_READ(body, read_optional(v, "body", read_part_body));
  DORV_READ(parts, read_optional(v, "parts", [](const json& p) { return jr::read_list<GmailPart>(p, read_part); }));
  return GmailPart{std::move(mime_type), std::move(filename), std::move(headers), std::move(body), std::move(parts)};
}

Result<GmailFullMessage, std::string> read_full_message(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailFullMessage"));
  DORV_READ(id, read_required(v, "id", jr::read_string));
  DORV_READ(thread_id, read_optional(v, "threadId", jr::read_string));
  DORV_READ(label_ids, read_optional(v, "labelIds", jr::read_strings));
  DORV_READ(snippet, read_optional(v, "snippet", jr::read_string));
  DORV_READ(internal_date, read_optional(v, "internalDate", jr::read_string));
  DORV_READ(payload, read_optional(v, "payload", read_part));
  return GmailFullMessage{std::move(id),      std::move(thread_id),     std::move(label_ids),
                          std::move(snippet), std::move(internal_date), std::move(payload)};
}

Result<GmailMessageRef, std::string> read_ref(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailMessageRef"));
  DORV_READ(id, read_required(v, "id", jr::read_string));
  return GmailMessageRef{std::move(id)};
}

// GmailMessageAdded / GmailMessageDeleted: an object with a required `message`.
Result<GmailMessageRef, std::string> read_ref_holder(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailMessageChange"));
  return read_required(v, "message", read_ref);
}

Result<GmailLabelChange, std::string> read_label_change(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailLabelChange"));
  DORV_READ(message, read_required(v, "message", read_ref));
  DORV_READ(labels, read_required(v, "labelIds", jr::read_strings));
  return GmailLabelChange{std::move(message), std::move(labels)};
}

Result<GmailHistoryRecord, std::string> read_history_record(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailHistoryRecord"));
  auto refs = [](const json& l) { return jr::read_list<GmailMessageRef>(l, read_ref_holder); };
  auto changes = [](const json& l) { return jr::read_list<GmailLabelChange>(l, read_label_change); };
  DORV_READ(added, read_optional(v, "messagesAdded", refs));
  DORV_READ(deleted, read_optional(v, "messagesDeleted", refs));
  DORV_READ(labels_added, read_optional(v, "labelsAdded", changes));
  DORV_READ(labels_removed, read_optional(v, "labelsRemoved", changes));
  return GmailHistoryRecord{std::move(added), std::move(deleted), std::move(labels_added), std::move(labels_removed)};
}

template <class Reader>
auto parse_with(std::string_view body, Reader reader) -> decltype(reader(std::declval<const json&>())) {
  auto parsed = jr::parse(body);
  if (!parsed) return make_err(std::move(parsed).error());
  return reader(parsed.value());
}

const std::string* find_header(const GmailFullMessage& m, std::string_view name) {
  if (!m.payload || !m.payload->headers) return nullptr;
  for (const auto& h : *m.payload->headers)
    if (equals_ignore_ascii_case(h.name, name)) return &h.value;
  return nullptr;
}

// Optional "+", digits only, within 64 bits; anything else is 0. Kept within the signed range of the row.
std::int64_t parse_internal_date(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

enum class Search { Found, NotFound, Failed };

Search search_part(const GmailPart& part, std::string_view wanted, std::string& out) {
  bool matches = part.mime_type && part.mime_type->rfind(wanted, 0) == 0;
  if (matches && part.body && part.body->data) {
    auto bytes = base64url_decode(*part.body->data);
    if (!bytes) return Search::Failed;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) return Search::Failed;
    out.assign(text);
    return Search::Found;
  }
  if (part.parts) {
    for (const auto& sub : *part.parts) {
      Search s = search_part(sub, wanted, out);
      if (s != Search::NotFound) return s;
    }
  }
  return Search::NotFound;
}

}  // namespace

Result<GmailFullMessage, std::string> parse_gmail_full_message(std::string_view body) {
  return parse_with(body, read_full_message);
}

Result<std::optional<std::vector<GmailHistoryRecord>>, std::string> parse_gmail_history_record(const json& history) {
  if (history.is_null()) return std::optional<std::vector<GmailHistoryRecord>>{};
  auto list = jr::read_list<GmailHistoryRecord>(history, read_history_record);
  if (!list) return make_err(std::move(list).error());
  return std::optional<std::vector<GmailHistoryRecord>>{std::move(list).value()};
}

Result<GmailHistoryResponse, std::string> parse_gmail_history_response(std::string_view body) {
  return parse_with(body, [](const json& v) -> Result<GmailHistoryResponse, std::string> {
    DORV_TRY(jr::expect_object(v, "GmailHistoryResponse"));
    std::optional<std::vector<GmailHistoryRecord>> history;
    if (auto it = v.find("history"); it != v.end()) {
      DORV_READ(records, parse_gmail_history_record(*it));
      history = std::move(records);
    }
    DORV_READ(history_id, read_optional(v, "historyId", jr::read_string));
    DORV_READ(next, read_optional(v, "nextPageToken", jr::read_string));
    return GmailHistoryResponse{std::move(history), std::move(history_id), std::move(next)};
  });
}

Result<GmailMessageList, std::string> parse_gmail_message_list(std::string_view body) {
  return parse_with(body, [](const json& v) -> Result<GmailMessageList, std::string> {
    DORV_TRY(jr::expect_object(v, "GmailBackfillList"));
    DORV_READ(messages, read_optional(v, "messages", [](const json& l) {
                return jr::read_list<GmailMessageRef>(l, read_ref);
              }));
    DORV_READ(next, read_optional(v, "nextPageToken", jr::read_string));
    DORV_READ(estimate, read_optional(v, "resultSizeEstimate", jr::read_u64));
    return GmailMessageList{std::move(messages), std::move(next), estimate};
  });
}

Result<std::string, std::string> parse_gmail_profile_history_id(std::string_view body) {
  return parse_with(body, [](const json& v) -> Result<std::string, std::string> {
    DORV_TRY(jr::expect_object(v, "Profile"));
    return read_required(v, "historyId", jr::read_string);
  });
}

Result<GmailFullMessage, std::string> fetch_gmail_message(const platform::HttpResponse& response) {
  auto message = parse_gmail_full_message(response.body);
  if (!message) return make_err("error decoding response body: " + message.error());
  return message;
}

std::optional<std::string> find_part_text(const GmailPart& part, std::string_view wanted) {
  std::string out;
  if (search_part(part, wanted, out) == Search::Found) return out;
  return std::nullopt;
}

std::pair<std::string, std::string> parse_from_header(std::string_view value) {
  auto lt = value.find('<');
  if (lt == std::string_view::npos) return {"", std::string(trim_unicode_whitespace(value))};
  std::string_view name = trim_unicode_whitespace(value.substr(0, lt));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  std::string_view address = value.substr(lt + 1);
  while (!address.empty() && address.back() == '>') address.remove_suffix(1);
  return {std::string(name), std::string(trim_unicode_whitespace(address))};
}

NewMessage gmail_new_message(const GmailFullMessage& m) {
  NewMessage out;
  out.id = m.id;
  out.provider = "gmail";
  if (const std::string* from = find_header(m, "From")) {
    auto [name, address] = parse_from_header(*from);
    out.from_name = std::move(name);
    out.from_email = std::move(address);
  }
  if (const std::string* subject = find_header(m, "Subject")) out.subject = *subject;
  out.snippet = m.snippet.value_or("");
  out.date = parse_internal_date(m.internal_date);
  out.is_read = true;
  if (m.label_ids)
    for (const auto& label : *m.label_ids)
      if (label == "UNREAD") out.is_read = false;
  out.is_secure = find_header(m, "x-dorv-uuid") != nullptr;
  return out;
}

std::string gmail_body_text(const GmailFullMessage& m) {
  if (!m.payload) return {};
  if (auto text = find_part_text(*m.payload, "text/plain")) return std::move(*text);
  if (auto html = find_part_text(*m.payload, "text/html")) return html_to_text(*html);
  return {};
}

Result<NewMessage, SyncError> store_gmail_message(db::DbState& db, const GmailFullMessage& message) {
  NewMessage row = gmail_new_message(message);
  std::string body = gmail_body_text(message);
  DORV_TRY(store_message(db, row, body));
  return row;
}

std::string gmail_message_path(std::string_view id) {
  return "/gmail/v1/users/me/messages/" + platform::percent_encode(id) + "?format=full";
}

std::string gmail_list_path(std::optional<std::string_view> page_token) {
  std::string path = "/gmail/v1/users/me/messages?maxResults=100";
  if (page_token) path += "&pageToken=" + platform::percent_encode(*page_token);
  return path;
}

std::string gmail_history_path(std::string_view start_history_id) {
  return "/gmail/v1/users/me/history?startHistoryId=" + platform::percent_encode(start_history_id) +
         "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded"
         "&historyTypes=labelRemoved&maxResults=100";
}

}  // namespace dorv::sync
