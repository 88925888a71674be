/*
 * Turns Gmail API answers into typed records, reduces a full message to a row and a body text for
 * the database, and builds the request paths. Full messages are pulled from the text in one pass,
 * while history, list and profile answers are first parsed into a JSON tree and then read member
 * by member. Either way the first error ends the read and is returned as text, without a partial
 * record. store_gmail_message joins the later steps: it derives the row and the body from a parsed
 * message and stores both together. The functions share no state.
 */
#include "sync/gmail.h"

#include <limits>

#include "platform/percent_encode.h"
#include "sync/json_pull.h"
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
  // Absence is a success with an empty optional, whereas a value of the wrong kind is an error;
  // callers can tell the two apart.
  if (!v) return std::optional<T>{};
  auto r = reader(*v);
  if (!r) return make_err(std::move(r).error());
  return std::optional<T>{std::move(r).value()};
}

// The result type is the reader's own, so a missing member and a badly typed one reach the caller
// in the same form.
template <class Reader>
auto read_required(const json& obj, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const json&>())) {
  auto member = jr::required_member(obj, key);
  if (!member) return make_err(std::move(member).error());
  return reader(*member.value());
}

// A message answer is read in one pass straight into its record (JsonPull): it is read once for every
// message an import fetches. Members are taken in the order they come; a required one missing is
// "missing field `{key}`".
bool read_header(JsonPull& in, GmailHeader& out) {
  // Presence is tracked apart from the strings because an empty value is legal and looks the same
  // as a field that was not there.
  bool has_name = false, has_value = false;
  if (!in.object("struct GmailHeader", [&](std::string_view key) {
        // The comma sets the flag and then yields the outcome of the read, which decides whether
        // the object goes on.
        if (key == "name") return has_name = true, in.string(out.name);
        if (key == "value") return has_value = true, in.string(out.value);
        // An unknown value still has to be consumed, or the reader would not stand at the next
        // key.
        return in.skip_value();
      }))
    return false;
  if (!has_name) return in.fail("missing field `name`");
  if (!has_value) return in.fail("missing field `value`");
  return true;
}

// `data` is kept encoded here; search_part decodes it when a text is wanted, so attachment data is
// not decoded for nothing.
bool read_part_body(JsonPull& in, GmailPartBody& out) {
  return in.object("struct GmailPartBody", [&](std::string_view key) {
    if (key == "data") return in.optional_string(out.data);
    if (key == "attachmentId") return in.optional_string(out.attachment_id);
    if (key == "size") return in.optional_u64(out.size);
    return in.skip_value();
  });
}

// Nesting is bounded by the reader's depth limit.
bool read_part(JsonPull& in, GmailPart& out) {
  return in.object("struct GmailPart", [&](std::string_view key) {
    if (key == "mimeType") return in.optional_string(out.mime_type);
    if (key == "filename") return in.optional_string(out.filename);
    if (key == "headers") {
      // Null leaves the list unset, while [] gives a list that is set but empty, because emplace
      // comes after this test.
      if (in.null_here()) return true;
      out.headers.emplace();
      return in.array("a sequence", [&] { return read_header(in, out.headers->emplace_back()); });
    }
    if (key == "body") {
      if (in.null_here()) return true;
      return read_part_body(in, out.body.emplace());
    }
    if (key == "parts") {
      if (in.null_here()) return true;
      out.parts.emplace();
      // The new element is filled in place. The nested call appends just to that element's own
      // lists, so the reference to it stays valid until the read is done.
      return in.array("a sequence", [&] { return read_part(in, out.parts->emplace_back()); });
    }
    return in.skip_value();
  });
}

bool read_full_message(JsonPull& in, GmailFullMessage& out) {
  // `id` is the one required member of a message; the others may be missing and stay unset.
  bool has_id = false;
  if (!in.object("struct GmailFullMessage", [&](std::string_view key) {
        if (key == "id") return has_id = true, in.string(out.id);
        if (key == "threadId") return in.optional_string(out.thread_id);
        if (key == "labelIds") {
          if (in.null_here()) return true;
          out.label_ids.emplace();
          return in.array("a sequence", [&] { return in.string(out.label_ids->emplace_back()); });
        }
        if (key == "snippet") return in.optional_string(out.snippet);
        if (key == "internalDate") return in.optional_string(out.internal_date);
        if (key == "payload") {
          if (in.null_here()) return true;
          return read_part(in, out.payload.emplace());
        }
        return in.skip_value();
      }))
    return false;
  if (!has_id) return in.fail("missing field `id`");
  // Called for the outermost object alone, since after a header or a part more input is still to
  // come.
  return in.end();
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

// The labels are required here, unlike in a full message: a change without them would say nothing.
Result<GmailLabelChange, std::string> read_label_change(const json& v) {
  DORV_TRY(jr::expect_object(v, "GmailLabelChange"));
  DORV_READ(message, read_required(v, "message", read_ref));
  DORV_READ(labels, read_required(v, "labelIds", jr::read_strings));
  return GmailLabelChange{std::move(message), std::move(labels)};
}

// The four lists are independent and a missing one stays unset, but one malformed entry fails the
// whole record.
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

// The parsed tree dies on return, so `reader` must answer values that own their data and no
// pointers into the tree.
template <class Reader>
auto parse_with(std::string_view body, Reader reader) -> decltype(reader(std::declval<const json&>())) {
  auto parsed = jr::parse(body);
  if (!parsed) return make_err(std::move(parsed).error());
  return reader(parsed.value());
}

// Looks at the headers of the top-level payload, not at those of nested parts. With duplicates the
// first one wins. The pointer leads into `m` and is valid only as long as `m` lives unchanged.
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
    // Tests for overflow before multiplying. With v = 1844674407370955161 the digit 5 still fits
    // and gives the largest 64-bit value, while 6 lowers the limit to 1844674407370955160 and the
    // answer is 0.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A number that fits 64 bits but not the signed range is capped at 9223372036854775807, not
  // turned into 0.
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

// Failed is kept apart from NotFound because it must stop the search, while NotFound lets the next
// sibling be tried.
enum class Search { Found, NotFound, Failed };

Search search_part(const GmailPart& part, std::string_view wanted, std::string& out) {
  // Compares the beginning alone, so "text/plain; charset=utf-8" matches "text/plain". The
  // comparison is case-sensitive.
  bool matches = part.mime_type && part.mime_type->rfind(wanted, 0) == 0;
  if (matches && part.body && part.body->data) {
    // After a failure `out` may hold undecoded remains or invalid text, so it may be used only
    // with Found.
    if (!base64url_decode_to(*part.body->data, out) || !is_valid_utf8(out)) return Search::Failed;
    return Search::Found;
  }
  // A matching part without data also arrives here, so its children still get their turn.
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
  JsonPull in(body);
  GmailFullMessage message;
  if (!read_full_message(in, message)) return make_err(in.error());
  return message;
}

Result<std::optional<std::vector<GmailHistoryRecord>>, std::string> parse_gmail_history_record(const json& history) {
  // Null is accepted as "no records"; an empty array gives a list that is set but empty.
  if (history.is_null()) return std::optional<std::vector<GmailHistoryRecord>>{};
  auto list = jr::read_list<GmailHistoryRecord>(history, read_history_record);
  if (!list) return make_err(std::move(list).error());
  return std::optional<std::vector<GmailHistoryRecord>>{std::move(list).value()};
}

Result<GmailHistoryResponse, std::string> parse_gmail_history_response(std::string_view body) {
  return parse_with(body, [](const json& v) -> Result<GmailHistoryResponse, std::string> {
    DORV_TRY(jr::expect_object(v, "GmailHistoryResponse"));
    std::optional<std::vector<GmailHistoryRecord>> history;
    // Looked up directly and not through read_optional, because the reader called here handles
    // null itself and already answers an optional.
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
    // A page without `messages` is accepted, so callers must test the optional before walking the
    // list.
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
    // Kept as text, the form in which gmail_history_path takes a history id.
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
  // Failed and NotFound both become none, so a caller cannot tell an undecodable part from a
  // missing one.
  if (search_part(part, wanted, out) == Search::Found) return out;
  return std::nullopt;
}

std::pair<std::string, std::string> parse_from_header(std::string_view value) {
  auto lt = value.find('<');
  if (lt == std::string_view::npos) return {"", std::string(trim_unicode_whitespace(value))};
  // Trimmed before the quotes are stripped, so that they stand at the ends. Spaces inside the
  // quotes are kept.
  std::string_view name = trim_unicode_whitespace(value.substr(0, lt));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  std::string_view address = value.substr(lt + 1);
  while (!address.empty() && address.back() == '>') address.remove_suffix(1);
  // Trimmed after the closing bracket is gone: "a@x >" first becomes "a@x " and then "a@x".
  return {std::string(name), std::string(trim_unicode_whitespace(address))};
}

// Missing headers and a missing snippet leave empty text, so a sparse message still gives a row.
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
  // Starts as read and is turned to unread by the UNREAD label; a message without labels therefore
  // counts as read.
  out.is_read = true;
  if (m.label_ids)
    for (const auto& label : *m.label_ids)
      if (label == "UNREAD") out.is_read = false;
  // The header's presence decides; its value is not looked at, so even an empty one sets the flag.
  out.is_secure = find_header(m, "x-dorv-uuid") != nullptr;
  return out;
}

std::string gmail_body_text(const GmailFullMessage& m) {
  if (!m.payload) return {};
  // A plain part that decodes to empty text still counts as found, and the HTML part is then not
  // tried. An undecodable plain part does fall through to HTML.
  if (auto text = find_part_text(*m.payload, "text/plain")) return std::move(*text);
  if (auto html = find_part_text(*m.payload, "text/html")) return html_to_text(*html);
  return {};
}

Result<NewMessage, SyncError> store_gmail_message(db::DbState& db, const GmailFullMessage& message) {
  NewMessage row = gmail_new_message(message);
  std::string body = gmail_body_text(message);
  // A failed write returns its error here, so the caller gets a record only after store_message
  // has succeeded.
  DORV_TRY(store_message(db, row, body));
  return row;
}

// Encoding keeps a character such as "/" or "?" inside the id from changing the shape of the path.
std::string gmail_message_path(std::string_view id) {
  return "/gmail/v1/users/me/messages/" + platform::percent_encode(id) + "?format=full";
}

std::string gmail_list_path(std::optional<std::string_view> page_token) {
  std::string path = "/gmail/v1/users/me/messages?maxResults=100";
  // An absent token asks for the first page. A token that is present but empty would still add the
  // parameter, so callers pass none and not "".
  if (page_token) path += "&pageToken=" + platform::percent_encode(*page_token);
  return path;
}

// The parameter is repeated once for each kind of change, and the four kinds match the four lists
// that read_history_record reads. A new kind needs both places changed.
std::string gmail_history_path(std::string_view start_history_id) {
  return "/gmail/v1/users/me/history?startHistoryId=" + platform::percent_encode(start_history_id) +
         "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded"
         "&historyTypes=labelRemoved&maxResults=100";
}

}  // namespace dorv::sync
