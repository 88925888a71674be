/*
 * Turns Microsoft Graph's JSON into message rows and runs the initial import of an Outlook
 * mailbox, one list page per call of outlook_sync. A page is parsed whole, each message is mapped
 * and stored in turn, and the link to the next page is saved as the sync phase, from which a later
 * call can resume. After the last list page the inbox delta query is walked to its end, and its
 * final link becomes the incremental cursor. Links taken from Graph's answers or from the stored
 * phase go through check_graph_link before they are requested; the first URLs are built here and
 * do not.
 */
#include "sync/graph_sync.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "config/endpoints.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/percent_encode.h"
#include "sync/backfill_events.h"
#include "sync/iso8601.h"
#include "sync/json_records.h"
#include "sync/mime_utils.h"
#include "sync/provider_request.h"
#include "sync/set_aside.h"
#include "sync/step_context.h"

namespace dorv::sync {
namespace {

using nlohmann::json;
using platform::JsonRecord;
using platform::read_json_bool;
using platform::read_json_string;

constexpr std::string_view kFullSyncTarget = "dorv_desktop_lib::sync::full_sync";
// The delta walk follows links that Graph hands out; a walk this long means a looping server.
constexpr std::size_t kMaxDeltaWalkPages = 100'000;

// Both members are optional, so a body without a type or content is still a valid record;
// map_outlook_message supplies the defaults later.
Result<OutlookBody, std::string> read_body(const json& value) {
  JsonRecord rec(value, "struct OutlookBody", {"contentType", "content"});
  DORV_TRY(rec.check());
  auto type = rec.optional("contentType", read_json_string);
  if (!type) return make_err(std::move(type).error());
  auto content = rec.optional("content", read_json_string);
  if (!content) return make_err(std::move(content).error());
  return OutlookBody{std::move(type).value(), std::move(content).value()};
}

// Stricter than the body: a sender record must have both a name and an address. An error from here
// is passed on by read_from and read_message, so the message is not read with half a sender.
Result<OutlookEmailAddress, std::string> read_email_address(const json& value) {
  JsonRecord rec(value, "struct OutlookEmailAddress", {"name", "address"});
  DORV_TRY(rec.check());
  auto name = rec.required("name", read_json_string);
  if (!name) return make_err(std::move(name).error());
  auto address = rec.required("address", read_json_string);
  if (!address) return make_err(std::move(address).error());
  return OutlookEmailAddress{std::move(name).value(), std::move(address).value()};
}

// `from` is a record of its own whose only member is optional.
Result<std::optional<OutlookEmailAddress>, std::string> read_from(const json& value) {
  JsonRecord rec(value, "struct OutlookFrom", {"emailAddress"});
  DORV_TRY(rec.check());
  return rec.optional("emailAddress", read_email_address);
}

Result<OutlookHeader, std::string> read_header(const json& value) {
  JsonRecord rec(value, "struct OutlookHeader", {"name", "value"});
  DORV_TRY(rec.check());
  auto name = rec.required("name", read_json_string);
  if (!name) return make_err(std::move(name).error());
  auto v = rec.required("value", read_json_string);
  if (!v) return make_err(std::move(v).error());
  return OutlookHeader{std::move(name).value(), std::move(v).value()};
}

Result<std::vector<OutlookHeader>, std::string> read_headers(const json& value) {
  return json_records::read_list<OutlookHeader>(value, read_header);
}

// One message; `delta` adds the "@removed" marker of delta entries.
Result<OutlookMessage, std::string> read_message(const json& value, bool delta) {
  const std::string_view record = delta ? "struct OutlookDeltaMessage" : "struct OutlookMessage";
  JsonRecord rec = delta ? JsonRecord(value, record,
                                      {"id", "subject", "bodyPreview", "body", "receivedDateTime", "from", "isRead",
                                       "internetMessageHeaders", "@removed"})
                         : JsonRecord(value, record,
                                      {"id", "subject", "bodyPreview", "body", "receivedDateTime", "from", "isRead",
                                       "internetMessageHeaders"});
  DORV_TRY(rec.check());
  OutlookMessage m;
  // The id is the one required member. The others may be missing and then stay empty here, so that
  // the mapping, not the parser, decides what a missing value means.
  auto id = rec.required("id", read_json_string);
  if (!id) return make_err(std::move(id).error());
  m.id = std::move(id).value();
  auto subject = rec.optional("subject", read_json_string);
  if (!subject) return make_err(std::move(subject).error());
  m.subject = std::move(subject).value();
  auto preview = rec.optional("bodyPreview", read_json_string);
  if (!preview) return make_err(std::move(preview).error());
  m.body_preview = std::move(preview).value();
  auto body = rec.optional("body", read_body);
  if (!body) return make_err(std::move(body).error());
  m.body = std::move(body).value();
  auto received = rec.optional("receivedDateTime", read_json_string);
  if (!received) return make_err(std::move(received).error());
  m.received_date_time = std::move(received).value();
  auto from = rec.optional("from", read_from);
  if (!from) return make_err(std::move(from).error());
  // Two optionals are nested here: the outer one tells whether `from` was there, the inner one
  // whether it held an emailAddress. Only the outer is tested, because an empty inner one can be
  // assigned as it is. A message with `"from": {}` therefore ends up like one without `from`: no
  // sender.
  if (from.value()) m.from = std::move(*from.value());
  auto is_read = rec.optional("isRead", read_json_bool);
  if (!is_read) return make_err(std::move(is_read).error());
  m.is_read = is_read.value();
  auto headers = rec.optional("internetMessageHeaders", read_headers);
  if (!headers) return make_err(std::move(headers).error());
  m.internet_message_headers = std::move(headers).value();
  if (delta) {
    const json* removed = rec.find("@removed");
    // The marker counts by its presence, whatever it holds: an object with a reason makes the
    // entry removed, while null or no marker leaves it a normal entry.
    m.removed = removed != nullptr && !removed->is_null();
  }
  return m;
}

Result<std::optional<std::string>, std::string> optional_text(const JsonRecord& rec, std::string_view key) {
  return rec.optional(key, read_json_string);
}

// Gives the port a URL means when it names none, and 0 for a scheme other than these two. The
// comparison is exact, so the scheme must already be in lower case.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : 0; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// An empty next link in the result is what tells outlook_sync that this was the last list page;
// the number of messages plays no part in that.
Result<OutlookMessageList, std::string> parse_outlook_message_list(std::string_view body) {
  auto parsed = platform::parse_json_strict(body);
  if (!parsed) return make_err(std::move(parsed).error());
  JsonRecord rec(*parsed, "struct OutlookMessageList", {"value", "@odata.nextLink"});
  DORV_TRY(rec.check());
  auto value = rec.required("value", [](const json& v) {
    return json_records::read_list<OutlookMessage>(v, [](const json& m) { return read_message(m, false); });
  });
  if (!value) return make_err(std::move(value).error());
  auto next = optional_text(rec, "@odata.nextLink");
  if (!next) return make_err(std::move(next).error());
  return OutlookMessageList{std::move(value).value(), std::move(next).value()};
}

// Reads delta entries in full, with their removal markers. The walk at the end of outlook_sync
// does not go through here: it needs the links alone and takes them straight from the JSON.
Result<OutlookDeltaResponse, std::string> parse_outlook_delta_response(std::string_view body) {
  auto parsed = platform::parse_json_strict(body);
  if (!parsed) return make_err(std::move(parsed).error());
  JsonRecord rec(*parsed, "struct OutlookDeltaResponse", {"value", "@odata.nextLink", "@odata.deltaLink"});
  DORV_TRY(rec.check());
  auto value = rec.required("value", [](const json& v) {
    return json_records::read_list<OutlookMessage>(v, [](const json& m) { return read_message(m, true); });
  });
  if (!value) return make_err(std::move(value).error());
  auto next = optional_text(rec, "@odata.nextLink");
  if (!next) return make_err(std::move(next).error());
  auto delta = optional_text(rec, "@odata.deltaLink");
  if (!delta) return make_err(std::move(delta).error());
  return OutlookDeltaResponse{std::move(value).value(), std::move(next).value(), std::move(delta).value()};
}

Result<OutlookMessage, std::string> parse_outlook_message(std::string_view body) {
  auto parsed = platform::parse_json_strict(body);
  if (!parsed) return make_err(std::move(parsed).error());
  return read_message(*parsed, false);
}

// Newest mail comes first, so an import that is still under way already has the most recent
// messages. The space in the sort expression is written as %20 because the text is used as a URL
// without further encoding.
std::string outlook_first_page_url() {
  return config::graph_api_base() + "/v1.0/me/messages?$top=" + std::to_string(kOutlookPageSize) +
         "&$orderby=receivedDateTime%20desc&$select=" + std::string(kOutlookSelect);
}

// Covers the inbox only, while the list query covers the messages of the whole mailbox. Just the
// id is selected, since the walk over these pages looks at no message data.
std::string outlook_first_delta_url() {
  return config::graph_api_base() + "/v1.0/me/mailFolders/inbox/messages/delta?$select=id";
}

// The id is percent-encoded so that one holding a slash stays a single path segment.
std::string outlook_message_url(std::string_view id) {
  return config::graph_api_base() + "/v1.0/me/messages/" + platform::percent_encode(id) + "?$select=" +
         std::string(kOutlookSelect);
}

Result<void, SyncError> check_graph_link(std::string_view url) {
  auto link = boost::urls::parse_absolute_uri(url);
  if (!link) return make_err(SyncError::network(link.error().message()));
  const std::string base_text = config::graph_api_base();
  auto base = boost::urls::parse_absolute_uri(base_text);
  if (!base) return make_err(SyncError::network(base.error().message()));
  auto port_of = [](const boost::urls::url_view& u) {
    return u.has_port() ? u.port_number() : default_port(lower(u.scheme()));
  };
  // Scheme and host are case-insensitive in a URL, so both sides are lowered first; otherwise a
  // mere difference in case would refuse a valid link.
  const bool same = lower(link->scheme()) == lower(base->scheme()) &&
                    lower(link->encoded_host()) == lower(base->encoded_host()) && port_of(*link) == port_of(*base) &&
                    !link->has_userinfo();
  if (!same) return make_err(SyncError::network("unexpected link origin"));
  return {};
}

// Works on the message alone and touches no database. The account is not known here, so
// account_email is left for store_outlook_message to fill in.
OutlookImport map_outlook_message(const OutlookMessage& m) {
  OutlookImport out;
  NewMessage& n = out.message;
  n.id = m.id;
  n.provider = "outlook";
  if (m.from) {
    n.from_email = m.from->address;
    n.from_name = m.from->name;
  }
  n.subject = m.subject.value_or("");
  n.snippet = m.body_preview.value_or("");
  n.date = parse_iso8601_ms(m.received_date_time.value_or(""));
  // A message without a body leaves body_text untouched, whereas a body without content sets it to
  // an empty string. A missing type counts as plain text. Only "html", in whatever case, is
  // converted; content of another type is kept as it came.
  if (m.body) {
    std::string content = m.body->content.value_or("");
    std::string type = m.body->content_type.value_or("text");
    out.body_text = type.size() == 4 && equals_ignore_ascii_case(type, "html") ? html_to_text(content)
                                                                               : std::move(content);
  }
  // A message that does not state its read flag counts as read.
  n.is_read = m.is_read.value_or(true);
  n.is_secure = false;
  // The header's name alone marks the message as secure; its value is not looked at. Header names
  // are case-insensitive, so "X-Dorv-UUID" matches too, and the first match ends the search.
  if (m.internet_message_headers) {
    for (const auto& h : *m.internet_message_headers) {
      if (h.name.size() == 11 && equals_ignore_ascii_case(h.name, "x-dorv-uuid")) {
        n.is_secure = true;
        break;
      }
    }
  }
  return out;
}

// Maps, assigns the account, then stores. The row is handed back only after the store succeeded,
// and without the body text, which goes to the database alone.
Result<NewMessage, SyncError> store_outlook_message(db::DbState& db, const OutlookMessage& message,
                                                    std::string_view account_email) {
  OutlookImport mapped = map_outlook_message(message);
  mapped.message.account_email = account_email;
  DORV_TRY(store_message(db, mapped.message, mapped.body_text));
  // A member of a local is not moved implicitly on return, so without std::move the row would be
  // copied.
  return std::move(mapped.message);
}

// The phase moves only as the last database write of a call. When a request, a parse or a store
// fails before that, the phase still points where it did, though rows already stored by the loop
// are not undone here.
Result<std::vector<NewMessage>, SyncError> outlook_sync(const StepContext& ctx,
                                                        const std::optional<std::string>& page_link,
                                                        std::uint64_t messages_fetched) {
  std::string url;
  if (page_link) {
    // The link has been kept in the stored phase since an earlier call, so its origin is compared
    // with the base as configured now.
    DORV_TRY(check_graph_link(*page_link));
    url = *page_link;
  } else {
    url = outlook_first_page_url();
  }
  auto response = provider_get_ok(ctx, url, /*prefer_text_body=*/true);
  if (!response) return make_err(std::move(response).error());
  // The page is parsed completely before the first row is written, so an answer that fails to
  // parse stores nothing.
  auto page = parse_outlook_message_list(response->body);
  if (!page) return make_err(SyncError::parse(std::move(page).error()));

  std::vector<NewMessage> stored;
  stored.reserve(page->value.size());
  for (const auto& message : page->value) {
    auto row = store_outlook_message(ctx.db, message, ctx.email);
    if (!row) return make_err(std::move(row).error());
    stored.push_back(std::move(row).value());
  }
  // Counts the page's entries on top of the earlier total: 200 before and a page of 50 give 250.
  // The list answer is read without any total, so progress reports 0 as the estimate and the phase
  // stores none.
  const std::uint64_t fetched = messages_fetched + page->value.size();
  emit_backfill_progress(ctx.shell, "outlook", ctx.email, fetched, 0);

  if (page->next_link) {
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, "outlook",
                              SyncPhase::backfilling(*page->next_link, fetched, std::nullopt)));
    return stored;
  }

  // Last list page: bring the inbox delta query up to date; only its final link is kept.
  std::string link = outlook_first_delta_url();
  std::string cursor;
  // Each round requests one page and ends in a cursor, a further link or an error. The limit is
  // tested before the request, so at most 100,000 pages are asked for. An error leaves before the
  // phase is stored, so the import does not count as finished without a cursor.
  for (std::size_t pages = 0;; ++pages) {
    if (pages == kMaxDeltaWalkPages) return make_err(SyncError::parse("No deltaLink found in Outlook response"));
    // Round 0 uses the URL built above; from round 1 on the link comes from the previous answer
    // and has to be checked.
    if (pages > 0) DORV_TRY(check_graph_link(link));
    auto delta = provider_get_ok(ctx, link);
    if (!delta) return make_err(std::move(delta).error());
    auto value = platform::parse_json_strict(delta->body);
    if (!value) return make_err(SyncError::parse(std::move(value).error()));
    const json& v = *value;
    // The delta link is looked for first, so it wins if an answer holds both links. The tests must
    // stay in this order: indexing a const object with a missing key is undefined, and get would
    // throw on a value that is not a string.
    if (v.is_object() && v.contains("@odata.deltaLink") && v["@odata.deltaLink"].is_string()) {
      cursor = v["@odata.deltaLink"].get<std::string>();
      break;
    }
    if (v.is_object() && v.contains("@odata.nextLink") && v["@odata.nextLink"].is_string()) {
      link = v["@odata.nextLink"].get<std::string>();
      continue;
    }
    // With neither link there is nowhere to go on and nothing to save, so the walk fails with the
    // same text as at the page limit.
    return make_err(SyncError::parse("No deltaLink found in Outlook response"));
  }
  // Stored before the completion event goes out, so a failed write is returned as an error and
  // completion is not announced.
  DORV_TRY(store_sync_phase(ctx.db, ctx.email, "outlook", SyncPhase::incremental(cursor)));
  // Messages the delta step had to set aside before this full sync are still waiting: say so.
  auto failures = FailedMessages::load(ctx.db, ctx.email, "outlook");
  // The count serves only the event and the log. The phase is already stored by now, so a failed
  // load counts as 0 instead of turning a finished import into an error.
  const std::size_t set_aside = failures ? failures->set_aside_count() : 0;
  emit_backfill_complete(ctx.shell, "outlook", ctx.email, fetched, set_aside);
  log::info(kFullSyncTarget, "Outlook backfill complete: {} messages for {}", fetched, ctx.email);
  if (set_aside > 0)
    log::warn(kFullSyncTarget, "Outlook backfill of {} complete with {} messages set aside", ctx.email, set_aside);
  // Holds the rows of this call's list page only; the entries seen during the delta walk are
  // neither stored nor returned.
  return stored;
}

}  // namespace dorv::sync
