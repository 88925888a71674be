/*
 * Runs an HTTP server on the local machine that plays Gmail, Microsoft Graph and the product's
 * token routes for tests. Mailboxes, tokens, scripts and recorded requests live in one State
 * behind a single mutex; tests change them through the FakeProviders methods while the handlers
 * read them on server threads. A routed request is recorded first, then offered to the scripted
 * answers, and reaches the real handler last. Mailbox changes are logged with rising sequence
 * numbers, from which both Gmail's history and Graph's delta walk are answered. Routes must be
 * installed before the server starts listening.
 */
#include "fakes/fake_providers.h"

#include "fakes/fake_mail_routes.h"
#include "fakes/fake_routes.h"

#include <httplib.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace dorv::fakes {
namespace {

using ojson = nlohmann::ordered_json;

// ---- deterministic generator ------------------------------------------------------------------

struct SplitMix {
  // The whole state of the generator: a seed fixes the full sequence of draws, and with it the
  // mailbox made from them.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // `n` must not be zero. The slight bias of the modulo does not matter for choosing words and
  // names.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Some words contain multi-byte UTF-8 letters, so cutting text by bytes has to respect character
// boundaries.
constexpr const char* kWords[] = {
    "meeting", "report", "quarterly", "invoice", "project", "update", "schedule", "review", "draft",
    "Crème",   "brûlée", "naïve",     "coffee",  "garden",  "train",  "ticket",   "budget", "photo",
    "family",  "weekend", "deadline", "server",  "backup",  "notes",  "agenda",   "café",   "Zürich",
    "summary", "lunch",  "question",  "answer",  "holiday", "plan",   "design",   "share",  "secure"};
// The empty entry yields senders without a display name; generate_mailbox() and from_header()
// treat it separately.
constexpr const char* kNames[] = {"Alice Martin", "Bob Stone",    "Chloé Dubois", "Dmitri Ivanov",
                                  "Eve Okafor",   "François Roy", "",             "Grace Lee"};

// Adds whole words until at least `bytes` bytes are there, so the result can run over by part of a
// word. Zero gives an empty string. About one separator in twelve ends a sentence and a line.
std::string words(SplitMix& rng, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += (rng.below(12) == 0) ? ".\n" : " ";
    out += kWords[rng.below(std::size(kWords))];
  }
  return out;
}

// One draw gives all 16 digits, highest four bits first: the shift runs from 60 down to 0.
std::string hex_id(SplitMix& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::uint64_t v = rng.next();
  for (int i = 0; i < 16; ++i) out += kHex[(v >> (60 - 4 * i)) & 0xf];
  return out;
}

// A fixed six-character prefix, 42 random characters and "=", 49 in all. graph_message() relies on
// the prefix length when it builds the Message-ID.
std::string graph_id(SplitMix& rng) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "AAMkAG";
  for (int i = 0; i < 42; ++i) out += kB64[rng.below(64)];
  return out + "=";
}

// A line break closes one paragraph and opens the next, so the caller must supply the outer <p>
// and </p>: "a\nb" becomes "a</p>\n<p>b".
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += "</p>\n<p>"; break;
      default: out += c;
    }
  }
  return out;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
  // Moves day zero to 1 March of year 0. Years then start in March and the leap day comes last, so
  // month lengths follow one formula. For day 0 the sum is 719468, which gives era 4 and day
  // 135080 within it.
  days += 719468;
  // Rounds down for negative days as well, where plain division would round towards zero. An era
  // is 400 years, or 146097 days.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. Day 135080 of the era gives (135080 - 92 + 3 -
  // 0) / 365 = 369, so the March-based year is 369 + 4 * 400 = 1969.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives (1530 + 2) / 153 = 10, which is
  // January, and the next line gives day 1.
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the following calendar year, so the 1969 of the example becomes
  // 1970.
  y = static_cast<int>(year + (m <= 2));
}

// Drops the milliseconds and writes UTC. Expects a time from 1970 on, as a negative remainder
// would not print as a clock time. For example, 90061000 is day 1 plus 3661 seconds:
// "1970-01-02T01:01:01Z".
std::string iso8601(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  int y;
  unsigned m, d;
  civil(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, m, d, static_cast<int>(rem / 3600),
                static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

std::string rfc2822(std::int64_t ms) {
  // Starts with Thursday because day 0, 1 January 1970, was one; day 1 therefore indexes "Fri".
  static constexpr const char* kDay[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t secs = ms / 1000;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  int y;
  unsigned m, d;
  civil(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %u %s %d %02d:%02d:%02d +0000", kDay[days % 7], d, kMon[m - 1], y,
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

// Drops what stands between "<" and ">" and keeps the rest. Entities are not decoded: "<p>a &amp;
// b</p>" gives "a &amp; b".
std::string strip_tags(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out += c;
  }
  return out;
}

// A sender without a name is written as the bare address, without quotes or angle brackets.
std::string from_header(const FakeMessage& m) {
  if (m.from_name.empty()) return m.from_address;
  return "\"" + m.from_name + "\" <" + m.from_address + ">";
}

// ---- provider renderings ----------------------------------------------------------------------

ojson gmail_part(const std::string& part_id, const std::string& mime, const std::string& data) {
  // The size counts the decoded bytes, not the encoded text: 3 bytes give size 3 and 4 characters
  // of data.
  return ojson{{"partId", part_id},
               {"mimeType", mime},
               {"filename", ""},
               {"headers", ojson::array({{{"name", "Content-Type"}, {"value", mime + "; charset=\"UTF-8\""}}})},
               {"body", {{"size", data.size()}, {"data", base64url_encode(data)}}}};
}

// Numbered from 1 by position. The message rendering and the attachment route both derive the id
// here, so a file is found again without storing its id.
std::string fake_attachment_id(std::size_t index) { return "att-" + std::to_string(index + 1); }

// Builds the payload in one of two forms, a multipart/alternative when text and HTML exist or else
// a single part, and wraps that form in a multipart/mixed when there are attachments. The headers
// are collected first because the payload takes a copy of them.
ojson gmail_message(const FakeMessage& m) {
  ojson labels = ojson::array({"INBOX", "CATEGORY_PERSONAL"});
  if (m.unread) labels.push_back("UNREAD");
  ojson headers = ojson::array();
  auto add = [&](const std::string& name, const std::string& value) {
    headers.push_back({{"name", name}, {"value", value}});
  };
  add("MIME-Version", "1.0");
  add("Date", rfc2822(m.date_ms));
  add("Message-ID", "<" + m.id + "@mail.gmail.test>");
  add("Subject", m.subject);
  add("From", from_header(m));
  add("To", "me@gmail.test");
  if (m.share_uuid) add("x-dorv-uuid", *m.share_uuid);

  ojson payload;
  bool has_text = !m.text_body.empty(), has_html = !m.html_body.empty();
  if (has_text && has_html) {
    add("Content-Type", "multipart/alternative; boundary=\"000000000000b0undary\"");
    payload = {{"partId", ""},
               {"mimeType", "multipart/alternative"},
               {"filename", ""},
               {"headers", headers},
               {"body", {{"size", 0}}},
               {"parts", ojson::array({gmail_part("0", "text/plain", m.text_body),
                                       gmail_part("1", "text/html", m.html_body)})}};
  } else {
    // A message with neither body is rendered as empty plain text.
    std::string mime = has_html ? "text/html" : "text/plain";
    const std::string& data = has_html ? m.html_body : m.text_body;
    add("Content-Type", mime + "; charset=\"UTF-8\"");
    payload = {{"partId", ""},
               {"mimeType", mime},
               {"filename", ""},
               {"headers", headers},
               {"body", {{"size", data.size()}, {"data", base64url_encode(data)}}}};
  }
  // An estimate: the two bodies, a flat 600 and, below, the size of each file. It is not measured
  // from the rendered message.
  std::size_t size = m.text_body.size() + m.html_body.size() + 600;
  if (!m.attachments.empty()) {
    // As Gmail does: the body and one part per file under multipart/mixed; a file's bytes are not in
    // the message, only its attachment id (served by .../messages/{id}/attachments/{attachment id}).
    ojson body_part = payload;
    body_part["partId"] = "0";
    // The message headers belong to the outermost part, so the body part keeps just a Content-Type
    // of its own.
    body_part["headers"] = ojson::array({{{"name", "Content-Type"}, {"value", has_html && has_text ? "multipart/alternative; boundary=\"000000000000b0undary\"" : body_part["mimeType"].get<std::string>() + "; charset=\"UTF-8\""}}});
    ojson parts = ojson::array({body_part});
    // The body is part 0, so the files count from 1.
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const auto& a = m.attachments[i];
      parts.push_back({{"partId", std::to_string(i + 1)},
                       {"mimeType", a.mime_type},
                       {"filename", a.filename},
                       {"headers", ojson::array({{{"name", "Content-Type"}, {"value", a.mime_type}},
                                                 {{"name", "Content-Disposition"}, {"value", "attachment"}}})},
                       {"body", {{"size", a.data.size()}, {"attachmentId", fake_attachment_id(i)}}}});
      size += a.data.size();
    }
    // The payload built above holds its own copy of the headers. The local list is corrected here
    // and a new payload made from it, which leaves the message with one Content-Type.
    for (auto& h : headers)
      if (h["name"] == "Content-Type") h["value"] = "multipart/mixed; boundary=\"000000000000m1xed\"";
    payload = {{"partId", ""}, {"mimeType", "multipart/mixed"}, {"filename", ""}, {"headers", headers},
               {"body", {{"size", 0}}}, {"parts", parts}};
  }
  // The date is sent as a string of milliseconds, as Gmail writes its 64-bit numbers.
  return ojson{{"id", m.id},
               {"threadId", m.thread_id},
               {"labelIds", labels},
               {"snippet", m.snippet},
               {"payload", payload},
               {"sizeEstimate", size},
               {"historyId", "1"},
               {"internalDate", std::to_string(m.date_ms)}};
}

// Keeps empty fields: "a,,b" gives three entries and an empty text gives one empty entry.
// decode_token() depends on this when the $select is empty.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    out.emplace_back(text.substr(start, pos - start));
    // Checked after the last field is stored; substr had already clamped its length to the end of
    // the text.
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// An empty list means the request had no $select, so all fields count as selected.
bool selected(const std::vector<std::string>& select, std::string_view field) {
  return select.empty() || std::find(select.begin(), select.end(), field) != select.end();
}

// The id and the etag are included whatever was selected. The other fields follow `select`.
ojson graph_message(const FakeMessage& m, const std::vector<std::string>& select, bool prefer_text) {
  ojson out;
  out["@odata.etag"] = "W/\"CQAAABYAAAD" + m.id.substr(0, std::min<std::size_t>(8, m.id.size())) + "\"";
  out["id"] = m.id;
  if (selected(select, "receivedDateTime")) out["receivedDateTime"] = iso8601(m.date_ms);
  if (selected(select, "subject")) out["subject"] = m.subject;
  if (selected(select, "bodyPreview")) out["bodyPreview"] = m.snippet;
  if (selected(select, "isRead")) out["isRead"] = !m.unread;
  if (selected(select, "body")) {
    // Text is sent when it is preferred or when there is no HTML; a message with HTML alone is
    // then stripped of its tags.
    if (prefer_text || m.html_body.empty())
      out["body"] = {{"contentType", "text"}, {"content", m.text_body.empty() ? strip_tags(m.html_body) : m.text_body}};
    else
      out["body"] = {{"contentType", "html"}, {"content", m.html_body}};
  }
  if (selected(select, "from"))
    out["from"] = {{"emailAddress", {{"name", m.from_name}, {"address", m.from_address}}}};
  // Graph returns the internet headers only when they are asked for by name.
  if (!select.empty() && selected(select, "internetMessageHeaders")) {
    ojson headers = ojson::array();
    auto add = [&](const std::string& name, const std::string& value) {
      headers.push_back({{"name", name}, {"value", value}});
    };
    add("From", from_header(m));
    add("To", "me@outlook.test");
    add("Subject", m.subject);
    add("Date", rfc2822(m.date_ms));
    // Skips the six-character prefix that generated ids share and uses the twelve after it. The id
    // must have at least six characters, or substr throws.
    add("Message-ID", "<" + m.id.substr(6, 12) + "@outlook.test>");
    if (m.share_uuid) add("X-Dorv-Uuid", *m.share_uuid);
    out["internetMessageHeaders"] = headers;
  }
  return out;
}

std::string gmail_error(int code, const std::string& message, const std::string& reason, const std::string& status) {
  return ojson{{"error",
                {{"code", code},
                 {"message", message},
                 {"errors", ojson::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})},
                 {"status", status}}}}
      .dump();
}

std::string graph_error(const std::string& code, const std::string& message) {
  return ojson{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Accepts plain digits: signs, spaces and empty text are refused. The limit of 19 digits rules out
// overflow, since the largest such number, just under 10^19, fits in 64 bits.
std::optional<std::uint64_t> to_u64(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Graph's paging tokens are opaque; ours carry the walk's position and its $select.
struct DeltaToken {
  std::uint64_t base = 0;      // changes after this sequence number (0: the whole folder)
  std::uint64_t snapshot = 0;  // sequence number at the start of the walk
  // How many items of this walk earlier pages have served.
  std::size_t offset = 0;
  // The raw $select of the first request. The links do not repeat it, so the token has to carry
  // it.
  std::string select;
};

// Joins the four fields with dots before encoding: base 0, snapshot 1002, offset 10 and "id"
// become "0.1002.10.id".
std::string encode_token(const DeltaToken& t) {
  return base64url_encode(std::to_string(t.base) + "." + std::to_string(t.snapshot) + "." +
                          std::to_string(t.offset) + "." + t.select);
}

// Reverses encode_token() and returns nothing for a character outside the alphabet, a wrong number
// of fields or a number that does not parse; graph_delta() answers that with 400.
std::optional<DeltaToken> decode_token(const std::string& text) {
  static constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string raw;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = kB64.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    // Old bits may fall off the top: at most 12 bits are pending at a time, and the mask below
    // takes eight of them.
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      raw += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  auto parts = split(raw, '.');
  // The $select comes last and must not contain a dot, which would make a fifth field.
  if (parts.size() != 4) return std::nullopt;
  auto base = to_u64(parts[0]), snap = to_u64(parts[1]), off = to_u64(parts[2]);
  if (!base || !snap || !off) return std::nullopt;
  return DeltaToken{*base, *snap, static_cast<std::size_t>(*off), parts[3]};
}

}  // namespace

// Turns three bytes into four characters and writes no "=" padding. One leftover byte gives two
// characters and two give three: "M" becomes "TQ". Mail bodies, paging tokens and PKCE challenges
// all go through here.
std::string base64url_encode(std::string_view bytes) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // An upper bound for the output, so the string does not grow in the loop.
  out.reserve(bytes.size() * 4 / 3 + 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // Zero to two bytes remain. Missing low bits are taken as zero.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}

// Builds the mailbox from one generator, so the same spec gives the same mails again. The order of
// the draws is part of the result: an added, removed or moved draw changes what follows it.
std::vector<FakeMessage> generate_mailbox(const MailboxSpec& spec) {
  // The provider goes into the seed, so the same spec seed gives different mailboxes for Gmail and
  // Outlook.
  SplitMix rng{spec.seed * 0x100000001b3ULL + (spec.provider == Provider::Gmail ? 1 : 2)};
  std::vector<FakeMessage> out;
  out.reserve(spec.count);
  for (std::size_t i = 0; i < spec.count; ++i) {
    FakeMessage m;
    m.id = spec.provider == Provider::Gmail ? hex_id(rng) : graph_id(rng);
    m.thread_id = spec.provider == Provider::Gmail ? hex_id(rng) : graph_id(rng);
    m.from_name = kNames[rng.below(std::size(kNames))];
    // A sender without a display name is a person too (one the page can suggest as a contact), not a no-reply box.
    std::string local = m.from_name.empty() ? "someone" : m.from_name.substr(0, m.from_name.find(' '));
    for (char& c : local) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m.from_address = local + std::to_string(rng.below(100)) + "@example.test";
    m.subject = words(rng, 30);
    // Mail i lies i whole hours back plus less than one more hour. The dates therefore fall
    // strictly from one mail to the next, and the list starts out newest first.
    m.date_ms = spec.newest_date_ms - static_cast<std::int64_t>(i) * 3'600'000 -
                static_cast<std::int64_t>(rng.below(3'600'000));
    // Starts with the first mail: a value of 3 marks mails 0, 3 and 6. Zero turns it off, and is
    // tested first to avoid dividing by it.
    m.unread = spec.unread_every != 0 && i % spec.unread_every == 0;
    // Marks the last mail of each group instead: a value of 5 gives mails 4, 9 and 14.
    if (spec.secure_every != 0 && i % spec.secure_every == spec.secure_every - 1) {
      // Two ids of 16 digits make 32. The drawn subject is then replaced by a fixed one.
      m.share_uuid = hex_id(rng) + hex_id(rng);
      m.subject = "Dorv secure share";
    }
    std::string text = words(rng, spec.body_bytes);
    // Counts like the secure mails, at the end of each group; zero turns it off.
    bool html_only = spec.html_only_every != 0 && i % spec.html_only_every == spec.html_only_every - 1;
    // The HTML ends in "& more", which the text body lacks, so a test can tell which of the two
    // was used.
    m.html_body = "<html><body><p>" + html_escape(text) + " &amp; more</p></body></html>";
    if (!html_only) m.text_body = text;
    // Cut at a character boundary: a split UTF-8 sequence would make every answer carrying it fail.
    std::size_t cut = std::min<std::size_t>(text.size(), 100);
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    m.snippet = text.substr(0, cut);
    // The snippet is a single line, so line breaks in the text become spaces.
    std::replace(m.snippet.begin(), m.snippet.end(), '\n', ' ');
    out.push_back(std::move(m));
  }
  return out;
}

// ---- server -----------------------------------------------------------------------------------

struct FakeProviders::State {
  // One entry of a mailbox's log, with rising sequence numbers. It keeps its own copy of the ids
  // because the message may be gone when the entry is read.
  struct Change {
    std::uint64_t seq;
    enum Kind { Added, Deleted, LabelsAdded, LabelsRemoved } kind;
    std::string id;
    std::string thread_id;
  };
  struct Account {
    Provider provider;
    std::string email;
    std::vector<FakeMessage> messages;  // call changed() after adding or removing one
    std::vector<Change> changes;
    // Must not start at zero: graph_delta() reads a base of 0 as a walk over the whole folder. The
    // first change gets 1001.
    std::uint64_t seq = 1000;          // Gmail historyId; Graph change counter
    std::uint64_t oldest_valid = 0;    // history ids / delta tokens below this are expired

    // The listing order (newest first, equal dates in stored order) and the lookup by id, made once after
    // each change of `messages`, so a list page or a fetch costs its own size rather than the mailbox's.
    const std::vector<std::size_t>& newest_first() {
      index();
      return order_;
    }
    // The first stored message with this id, or null.
    const FakeMessage* find(const std::string& id) {
      index();
      auto it = by_id_.find(id);
      return it == by_id_.end() ? nullptr : &messages[it->second];
    }
    // The index stores positions in `messages`, which shift when a message is added or removed.
    // Flipping a read flag moves nothing and does not need this call.
    void changed() { indexed_ = false; }

   private:
    // Rebuilds order and lookup on the first use after a change. It writes to the account even for
    // a read, so the caller must hold State::mu.
    void index() {
      if (indexed_) return;
      order_.resize(messages.size());
      for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
      std::stable_sort(order_.begin(), order_.end(),
                       [this](std::size_t a, std::size_t b) { return messages[a].date_ms > messages[b].date_ms; });
      by_id_.clear();
      by_id_.reserve(messages.size());
      // try_emplace leaves an existing entry alone, so with duplicate ids the first stored message
      // wins.
      for (std::size_t i = 0; i < messages.size(); ++i) by_id_.try_emplace(messages[i].id, i);
      indexed_ = true;
    }
    std::vector<std::size_t> order_;
    std::unordered_map<std::string, std::size_t> by_id_;
    bool indexed_ = false;
  };

  httplib::Server server;
  std::thread thread;
  // Set once the port is known and before the server thread starts; handlers read it to build
  // absolute links.
  std::string origin;

  // Not recursive. The public methods lock it themselves, as do record() and scripted(), so none
  // of these may be called with it held.
  mutable std::mutex mu;
  std::map<std::string, Account> accounts;                           // by email; guarded by mu
  std::map<std::string, std::pair<Provider, std::string>> tokens;    // access token -> account; guarded by mu
  // Guarded by mu. A rotated or revoked token is removed from here.
  std::map<std::string, std::pair<std::string, std::string>> refresh;  // refresh token -> provider, email
  // Guarded by mu. An entry is removed when api_token() redeems it.
  std::map<std::string, std::pair<std::string, TokenGrant>> codes;   // code -> provider, grant
  std::map<std::string, std::string> client_ids;                     // provider -> id
  std::set<std::string> revoked;                                     // refresh tokens revoked; guarded by mu
  RefreshPolicy policy;
  // Applies when a request's Prefer header does not name a page size. Guarded by mu.
  std::size_t delta_page_size = 10;
  // Shared by access and refresh tokens, so their numbers do not repeat. Guarded by mu.
  std::uint64_t minted = 0;
  // Answers wait in the order they were scripted. Guarded by mu.
  std::map<std::string, std::deque<Scripted>> scripts;  // by route name
  std::vector<RecordedRequest> recorded;
  // Every route as registered, in order: what the calls of a Gmail batch go through. Filled before the
  // server starts and never changed after.
  struct CallRoute {
    std::string method;
    std::regex pattern;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
  };
  std::vector<CallRoute> call_routes;

  // The caller must hold mu, and the pointer may be used just as long. Null covers a missing
  // header, an unknown token and a token of the other provider; the handlers answer 401 for each.
  Account* account_for(const httplib::Request& req, Provider provider) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return nullptr;
    auto it = tokens.find(auth.substr(7));
    if (it == tokens.end() || it->second.first != provider) return nullptr;
    auto acc = accounts.find(it->second.second);
    return acc == accounts.end() ? nullptr : &acc->second;
  }

  // Needs mu held by the caller. Tokens issued earlier keep working beside the new one. If this is
  // the first token minted, Gmail gets "ya29.fake-1".
  std::string mint_access(Provider provider, const std::string& email) {
    std::string token = (provider == Provider::Gmail ? "ya29.fake-" : "EwB.fake-") + std::to_string(++minted);
    tokens[token] = {provider, email};
    return token;
  }
  std::string mint_refresh(const std::string& provider, const std::string& email) {
    std::string token = "1//fake-refresh-" + std::to_string(++minted);
    refresh[token] = {provider, email};
    return token;
  }
  // An existing account is returned as it is, with its old provider; add_account() sets the
  // provider itself for that reason. Needs mu held.
  Account& ensure_account(Provider provider, const std::string& email) {
    auto [it, inserted] = accounts.try_emplace(email);
    if (inserted) {
      it->second.provider = provider;
      it->second.email = email;
    }
    return it->second;
  }

  // Takes mu itself, so it has to run before a handler locks. Header names are stored in lower
  // case so tests can look them up in one spelling; of a repeated header the last value read is
  // kept.
  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.target, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = v;
    }
    std::lock_guard lock(mu);
    recorded.push_back(std::move(r));
  }

  // Applies a scripted answer; true when it answered the request.
  bool scripted(const std::string& route, const httplib::Request& req, httplib::Response& res) {
    // Copied out under the lock, so the delay below does not hold up other requests or the test.
    std::optional<Scripted> s;
    {
      std::lock_guard lock(mu);
      auto it = scripts.find(route);
      if (it != scripts.end()) {
        // The first answer meant for this request: one for its message, else the first for any.
        const std::string id = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
        // Two passes: an answer scripted for this very message goes before one for any message,
        // even if it was queued later.
        auto& queue = it->second;
        auto pick = std::find_if(queue.begin(), queue.end(),
                                 [&](const Scripted& x) { return !x.message_id.empty() && x.message_id == id; });
        if (pick == queue.end())
          pick = std::find_if(queue.begin(), queue.end(), [](const Scripted& x) { return x.message_id.empty(); });
        if (pick != queue.end()) {
          // The copy must come first, since the next line may erase the entry.
          s = *pick;
          // A positive count runs down and the entry goes when it reaches zero. A negative count
          // is not touched, so that answer stays until the scripts are cleared.
          if (pick->times > 0 && --pick->times == 0) queue.erase(pick);
        }
      }
    }
    if (!s) return false;
    if (s->delay.count() > 0) std::this_thread::sleep_for(s->delay);
    // Status 0 means a delay without an answer: the request goes on to the real handler after the
    // wait.
    if (s->status == 0) return false;
    res.status = s->status;
    for (const auto& [k, v] : s->headers) res.set_header(k, v);
    res.set_content(s->body, s->content_type.c_str());
    return true;
  }

  // For routes with an enum value, whose script name comes from route_name(). Other routes call
  // add_route() with a name of their own.
  template <class Fn>
  void route(const char* method, const char* pattern, Route name, Fn fn) {
    add_route(method, pattern, route_name(name), fn);
  }

  // Registers a handler twice: on the server, and in call_routes so that a batch can call it
  // directly. In both places the first matching pattern wins, so a narrow pattern must be added
  // before a wide one.
  void add_route(std::string_view method, const std::string& pattern, const std::string& name,
                 std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    auto handler = [this, name, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
      // Recording comes first, so a request that a script answers still shows up in the record.
      record(req);
      if (scripted(name, req, res)) return;
      fn(req, res);
    };
    call_routes.push_back({std::string(method), std::regex(pattern), handler});
    if (method == "GET") server.Get(pattern, handler);
    else if (method == "POST") server.Post(pattern, handler);
    else if (method == "PUT") server.Put(pattern, handler);
    else if (method == "PATCH") server.Patch(pattern, handler);
    else if (method == "DELETE") server.Delete(pattern, handler);
    else throw std::logic_error("fake providers: no such method " + std::string(method));
  }

  // These names are the keys of `scripts`, so scripting by enum value or by the same text reaches
  // the same queue.
  static std::string route_name(Route route) {
    switch (route) {
      case Route::GmailProfile: return "gmail.profile";
      case Route::GmailList: return "gmail.list";
      case Route::GmailGet: return "gmail.get";
      case Route::GmailHistory: return "gmail.history";
      case Route::GraphList: return "graph.list";
      case Route::GraphGet: return "graph.get";
      case Route::GraphDelta: return "graph.delta";
      case Route::ApiClientId: return "api.client-id";
      case Route::ApiToken: return "api.token";
      case Route::ApiRefresh: return "api.refresh";
    }
    return "unknown";
  }

  void install_routes(FakeProviders& owner);
  static void json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=UTF-8");
  }

  void gmail_list(const httplib::Request& req, httplib::Response& res);
  void gmail_batch(const httplib::Request& req, httplib::Response& res);
  void gmail_history(const httplib::Request& req, httplib::Response& res);
  void graph_list(const httplib::Request& req, httplib::Response& res);
  void graph_delta(const httplib::Request& req, httplib::Response& res);
  void api_token(const httplib::Request& req, httplib::Response& res);
  void api_refresh(const httplib::Request& req, httplib::Response& res);
};

namespace {
const std::string kGmail401 =
    R"({"error":{"code":401,"message":"Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.","errors":[{"message":"Invalid Credentials","domain":"global","reason":"authError","location":"Authorization","locationType":"header"}],"status":"UNAUTHENTICATED"}})";
const std::string kGraph401 = R"({"error":{"code":"InvalidAuthenticationToken","message":"IDX14100: JWT is not well formed."}})";
const std::string kGmail404 =
    R"({"error":{"code":404,"message":"Requested entity was not found.","errors":[{"message":"Requested entity was not found.","domain":"global","reason":"notFound"}],"status":"NOT_FOUND"}})";
}  // namespace

namespace {
// What a route file sees of the server: its own routes go in through State::add_route.
class StateRoutes final : public FakeRoutes {
 public:
  using Adder = std::function<void(std::string_view, const std::string&, const std::string&, Handler)>;
  // Keeps references and is used while the routes are installed. The handlers in the route files
  // capture the FakeProviders behind fake(), which owns the server and outlives it.
  StateRoutes(FakeProviders& fake, httplib::Server& server, Adder adder)
      : fake_(fake), server_(server), adder_(std::move(adder)) {}
  void add(std::string_view method, const std::string& pattern, const std::string& name, Handler handler) override {
    adder_(method, pattern, name, std::move(handler));
  }
  FakeProviders& fake() override { return fake_; }
  httplib::Server& server() override { return server_; }

 private:
  FakeProviders& fake_;
  httplib::Server& server_;
  Adder adder_;
};
}  // namespace

// Runs once, from the constructor, before the server listens. The order of registration decides
// which pattern gets a request: narrow ones before wide ones, the catch-all handlers at the very
// end.
void FakeProviders::State::install_routes(FakeProviders& owner) {
  // Runs with the mail state's lock held and then takes mu. Code that holds mu must therefore not
  // call into the mail routes, or two threads could wait for each other.
  install_mail_routes(server, [this](const std::string& token) -> std::optional<std::pair<Provider, std::string>> {
    std::lock_guard lock(mu);
    auto it = tokens.find(token);
    return it == tokens.end() ? std::nullopt : std::optional(it->second);
  });
  // Each message counts as a thread of its own in the totals. The history id is where a later
  // history request can start.
  route("GET", "/gmail/v1/users/me/profile", Route::GmailProfile, [this](const auto& req, auto& res) {
    std::lock_guard lock(mu);
    Account* acc = account_for(req, Provider::Gmail);
    if (!acc) return json(res, 401, kGmail401);
    json(res, 200,
         ojson{{"emailAddress", acc->email},
               {"messagesTotal", acc->messages.size()},
               {"threadsTotal", acc->messages.size()},
               {"historyId", std::to_string(acc->seq)}}
             .dump());
  });
  route("GET", "/gmail/v1/users/me/messages", Route::GmailList,
        [this](const auto& req, auto& res) { gmail_list(req, res); });
  // Before the message route, whose pattern takes any rest of the path.
  add_route("GET", R"(/gmail/v1/users/me/messages/([^/]+)/attachments/([^/]+))", "gmail-attachment",
            [this](const auto& req, auto& res) {
              std::lock_guard lock(mu);
              Account* acc = account_for(req, Provider::Gmail);
              if (!acc) return json(res, 401, kGmail401);
              // An unknown message and an unknown attachment of a known message both fall through
              // to the 404 below.
              if (const FakeMessage* m = acc->find(req.matches[1]))
                for (std::size_t i = 0; i < m->attachments.size(); ++i)
                  if (fake_attachment_id(i) == req.matches[2])
                    return json(res, 200, ojson{{"size", m->attachments[i].data.size()},
                                                {"data", base64url_encode(m->attachments[i].data)}}.dump());
              json(res, 404, kGmail404);
            });
  route("GET", R"(/gmail/v1/users/me/messages/(.+))", Route::GmailGet, [this](const auto& req, auto& res) {
    std::lock_guard lock(mu);
    Account* acc = account_for(req, Provider::Gmail);
    if (!acc) return json(res, 401, kGmail401);
    std::string format = req.has_param("format") ? req.get_param_value("format") : "full";
    // The token is checked before the format, so a bad token gives 401 whatever else the request
    // says.
    if (format != "full") return json(res, 400, gmail_error(400, "Only format=full is served here", "badRequest", "INVALID_ARGUMENT"));
    if (const FakeMessage* m = acc->find(req.matches[1])) return json(res, 200, gmail_message(*m).dump());
    json(res, 404, kGmail404);
  });
  route("GET", "/gmail/v1/users/me/history", Route::GmailHistory,
        [this](const auto& req, auto& res) { gmail_history(req, res); });
  // Goes through add_route like the rest: the batch itself is recorded and can be scripted, and so
  // can each call inside it.
  add_route("POST", "/batch/gmail/v1", "gmail.batch", [this](const auto& req, auto& res) { gmail_batch(req, res); });

  route("GET", "/v1.0/me/messages", Route::GraphList, [this](const auto& req, auto& res) { graph_list(req, res); });
  route("GET", R"(/v1.0/me/messages/(.+))", Route::GraphGet, [this](const auto& req, auto& res) {
    std::lock_guard lock(mu);
    Account* acc = account_for(req, Provider::Outlook);
    if (!acc) return json(res, 401, kGraph401);
    std::vector<std::string> select;
    if (req.has_param("$select")) select = split(req.get_param_value("$select"), ',');
    bool prefer_text = req.get_header_value("Prefer").find("outlook.body-content-type=\"text\"") != std::string::npos;
    // The index finds the message by its id; the pattern takes the whole rest of the path as that
    // id.
    if (const FakeMessage* m = acc->find(req.matches[1]))
      return json(res, 200, graph_message(*m, select, prefer_text).dump());
    json(res, 404, graph_error("ErrorItemNotFound", "The specified object was not found in the store."));
  });
  route("GET", "/v1.0/me/mailFolders/inbox/messages/delta", Route::GraphDelta,
        [this](const auto& req, auto& res) { graph_delta(req, res); });

  route("GET", "/oauth/([a-z]+)/client-id", Route::ApiClientId, [this](const auto& req, auto& res) {
    std::lock_guard lock(mu);
    // The provider is the text from the path, so the id must have been set under the same word.
    auto it = client_ids.find(req.matches[1]);
    if (it == client_ids.end()) return json(res, 404, R"({"error":"unknown provider"})");
    json(res, 200, ojson{{"client_id", it->second}}.dump());
  });
  route("POST", "/oauth/([a-z]+)/token", Route::ApiToken, [this](const auto& req, auto& res) { api_token(req, res); });
  route("POST", "/oauth/([a-z]+)/refresh", Route::ApiRefresh,
        [this](const auto& req, auto& res) { api_refresh(req, res); });

  // The route files, one line each (fake_routes.h).
  StateRoutes files(owner, server, [this](std::string_view method, const std::string& pattern,
                                          const std::string& name, FakeRoutes::Handler handler) {
    add_route(method, pattern, name, std::move(handler));
  });
  // `files` ends with this method, while the handlers stay. A route file must capture fake() or
  // copies, not the FakeRoutes object.
  install_cors(files);
  install_oauth_pages(files);
  install_product_api_routes(files);
  install_control_routes(files);
  install_people_routes(files);
  install_graph_contacts_routes(files);

  // Everything else is recorded and answered 404.
  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    json(res, 404, R"({"error":"no such route"})");
  };
  // Last, because ".*" matches everything. They go to the server directly and are not in
  // call_routes; gmail_batch() has its own 404 for that reason.
  server.Get(".*", unknown);
  server.Post(".*", unknown);
  server.Put(".*", unknown);
  server.Patch(".*", unknown);
  server.Delete(".*", unknown);
}

namespace {
// Used for the status lines inside a batch answer, which this code writes itself. A status outside
// the list, from a script for example, gets a neutral word.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}
}  // namespace

// Gmail's batch endpoint: each application/http part of the multipart body is one call, served by the
// route that serves it alone (so recorded and scripted as such) with the batch's own headers
// (Authorization) and the call's; the answer holds one application/http part per call, named
// "<response-{the call's Content-ID}>".
void FakeProviders::State::gmail_batch(const httplib::Request& req, httplib::Response& res) {
  // mu is not held here: the handlers called below lock it themselves, and holding it would block
  // them for good.
  const std::string type = req.get_header_value("Content-Type");
  const std::size_t at = type.find("boundary=");
  if (type.rfind("multipart/mixed", 0) != 0 || at == std::string::npos)
    return json(res, 400, gmail_error(400, "Batch requests must be multipart/mixed", "badRequest", "INVALID_ARGUMENT"));
  // Skips the nine characters of "boundary=" and takes the rest of the header, so the boundary
  // must be its last parameter. Quotes around it are removed next.
  std::string boundary = type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  static const std::string kAnswerBoundary = "batch_fake_answer";
  std::string out;
  std::size_t pos = req.body.find(delimiter);
  // At the top of each round `pos` stands on a delimiter.
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two dashes right after the delimiter close the multipart body; what follows is ignored.
    if (req.body.compare(pos, 2, "--") == 0) break;
    // The line break before the next delimiter belongs to the delimiter, not to the part.
    const std::size_t next = req.body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return json(res, 400, gmail_error(400, "Unterminated batch part", "badRequest", "INVALID_ARGUMENT"));
    const std::string part = req.body.substr(pos, next - pos);
    // Skips just that line break, so `pos` is on the next delimiter again.
    pos = next + 2;
    // The part's own head (Content-Type, Content-ID), then the call: its request line and head.
    const std::size_t call_at = part.find("\r\n\r\n");
    if (call_at == std::string::npos) return json(res, 400, gmail_error(400, "Invalid batch part", "badRequest", "INVALID_ARGUMENT"));
    const std::string part_head = part.substr(0, call_at);
    std::string content_id;
    const std::size_t id_at = part_head.find("Content-ID:");
    if (id_at != std::string::npos) {
      // Eleven is the length of "Content-ID:". When it is the last header no line break follows,
      // and substr clamps the length to the end. " <item1>" is then trimmed to "item1", and the
      // answer is named "response-item1".
      content_id = part_head.substr(id_at + 11, part_head.find("\r\n", id_at) - id_at - 11);
      content_id.erase(0, content_id.find_first_not_of(' '));
      if (content_id.size() >= 2 && content_id.front() == '<') content_id = content_id.substr(1, content_id.size() - 2);
    }
    std::string call = part.substr(call_at + 4);
    const std::size_t line_end = call.find("\r\n");
    const std::string request_line = call.substr(0, line_end);
    const std::size_t space = request_line.find(' ');
    if (space == std::string::npos) return json(res, 400, gmail_error(400, "Invalid batch call", "badRequest", "INVALID_ARGUMENT"));
    httplib::Request inner;
    inner.method = request_line.substr(0, space);
    // The target lies between the first and the second space of the request line; without a second
    // space it runs to the end.
    inner.target = request_line.substr(space + 1, request_line.find(' ', space + 1) - space - 1);
    inner.version = "HTTP/1.1";
    const std::size_t query = inner.target.find('?');
    // The path is decoded here because the patterns match decoded paths. `false` leaves a plus
    // sign as it is, which is right for a path but not for a query.
    inner.path = httplib::detail::decode_url(inner.target.substr(0, query), false);
    if (query != std::string::npos) httplib::detail::parse_query_text(inner.target.substr(query + 1), inner.params);
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Content headers describe the batch body and would be wrong for a single call. The rest,
      // above all Authorization, is passed on.
      if (name.rfind("content-", 0) != 0 && name != "host") inner.headers.emplace(k, v);
    }
    // `line` stands on the line break that ends the previous line. A blank line has no colon and
    // adds nothing.
    for (std::size_t line = line_end; line != std::string::npos && line + 2 < call.size();) {
      const std::size_t end = call.find("\r\n", line + 2);
      const std::string header = call.substr(line + 2, end == std::string::npos ? std::string::npos : end - line - 2);
      const std::size_t colon = header.find(':');
      if (colon != std::string::npos) inner.headers.emplace(header.substr(0, colon), header.substr(header.find_first_not_of(' ', colon + 1)));
      line = end;
    }
    httplib::Response answer;
    bool served = false;
    for (const CallRoute& r : call_routes) {
      // A batch reaches the Gmail routes alone; other paths are treated as unknown.
      if (r.method != inner.method || inner.path.rfind("/gmail/v1/", 0) != 0) continue;
      // Fills inner.matches, from which the handlers read ids. The matches point into inner.path,
      // so the path must not change before the handler returns.
      if (!std::regex_match(inner.path, inner.matches, r.pattern)) continue;
      // This is the wrapped handler, so the call is recorded and takes scripted answers just as if
      // it had come by itself.
      r.handler(inner, answer);
      served = true;
      break;
    }
    if (!served) {
      // No handler ran, so the call is recorded here before its 404.
      record(inner);
      json(answer, 404, kGmail404);
    }
    // Parts are answered in the order of the calls, and an error in one call does not stop the
    // ones after it.
    out += "--" + kAnswerBoundary + "\r\nContent-Type: application/http\r\nContent-ID: <response-" + content_id + ">\r\n\r\n";
    out += "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
    for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + answer.body + "\r\n";
  }
  out += "--" + kAnswerBoundary + "--\r\n";
  res.status = 200;
  res.set_content(out, ("multipart/mixed; boundary=" + kAnswerBoundary).c_str());
}

// Pages through the mailbox by offset, newest first. The page token is that offset in decimal, so
// a mail that arrives between two pages shifts the later ones.
void FakeProviders::State::gmail_list(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu);
  Account* acc = account_for(req, Provider::Gmail);
  if (!acc) return json(res, 401, kGmail401);
  std::size_t max = 100;
  if (req.has_param("maxResults")) {
    auto v = to_u64(req.get_param_value("maxResults"));
    if (!v) return json(res, 400, gmail_error(400, "Invalid value for maxResults", "invalid", "INVALID_ARGUMENT"));
    // Out-of-range sizes are pulled in rather than refused: 0 becomes 1 and 900 becomes 500.
    max = std::clamp<std::size_t>(static_cast<std::size_t>(*v), 1, 500);
  }
  std::size_t offset = 0;
  if (req.has_param("pageToken")) {
    auto v = to_u64(req.get_param_value("pageToken"));
    if (!v) return json(res, 400, gmail_error(400, "Invalid pageToken", "invalid", "INVALID_ARGUMENT"));
    offset = static_cast<std::size_t>(*v);
  }
  const auto& all = acc->newest_first();
  ojson body;
  // Past the end, or in an empty mailbox, the "messages" member is missing altogether.
  if (offset < all.size()) {
    ojson refs = ojson::array();
    for (std::size_t i = offset; i < std::min(all.size(), offset + max); ++i)
      refs.push_back({{"id", acc->messages[all[i]].id}, {"threadId", acc->messages[all[i]].thread_id}});
    body["messages"] = refs;
  }
  // With 250 mails and a page of 100, the tokens are "100" and "200"; at offset 200 the sum of 300
  // passes the end and no token is sent.
  if (offset + max < all.size()) body["nextPageToken"] = std::to_string(offset + max);
  body["resultSizeEstimate"] = all.size();
  json(res, 200, body.dump());
}

// Answers from the mailbox's change log: the entries after the client's last known id, oldest
// first, one record per change. Nothing is merged, so a mail that was read and then deleted gives
// two records.
void FakeProviders::State::gmail_history(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu);
  Account* acc = account_for(req, Provider::Gmail);
  if (!acc) return json(res, 401, kGmail401);
  auto start = req.has_param("startHistoryId") ? to_u64(req.get_param_value("startHistoryId")) : std::nullopt;
  if (!start)
    return json(res, 400, gmail_error(400, "Invalid startHistoryId", "invalidArgument", "INVALID_ARGUMENT"));
  // Tells the client that its id is too old for incremental sync. The id equal to oldest_valid is
  // still accepted.
  if (*start < acc->oldest_valid) return json(res, 404, kGmail404);
  std::size_t max = 100;
  if (req.has_param("maxResults")) {
    // Unlike in the list route, an unreadable value is not refused here; the default of 100 stays.
    if (auto v = to_u64(req.get_param_value("maxResults"))) max = std::clamp<std::size_t>(*v, 1, 500);
  }
  std::size_t offset = 0;
  if (req.has_param("pageToken")) {
    auto v = to_u64(req.get_param_value("pageToken"));
    if (!v) return json(res, 400, gmail_error(400, "Invalid pageToken", "invalid", "INVALID_ARGUMENT"));
    offset = static_cast<std::size_t>(*v);
  }
  // Pointers into the log, which cannot move while mu is held.
  std::vector<const Change*> after;
  // Strictly greater, because the client has already seen the change with the id it sends.
  for (const auto& c : acc->changes)
    if (c.seq > *start) after.push_back(&c);
  ojson body;
  if (offset < after.size()) {
    ojson records = ojson::array();
    for (std::size_t i = offset; i < std::min(after.size(), offset + max); ++i) {
      const Change& c = *after[i];
      ojson ref = {{"id", c.id}, {"threadId", c.thread_id}};
      ojson rec = {{"id", std::to_string(c.seq)}, {"messages", ojson::array({ref})}};
      switch (c.kind) {
        case Change::Added: {
          ojson msg = ref;
          msg["labelIds"] = ojson::array({"INBOX", "UNREAD"});
          rec["messagesAdded"] = ojson::array({{{"message", msg}}});
          break;
        }
        case Change::Deleted: rec["messagesDeleted"] = ojson::array({{{"message", ref}}}); break;
        case Change::LabelsAdded:
          rec["labelsAdded"] = ojson::array({{{"message", ref}, {"labelIds", ojson::array({"UNREAD"})}}});
          break;
        case Change::LabelsRemoved:
          rec["labelsRemoved"] = ojson::array({{{"message", ref}, {"labelIds", ojson::array({"UNREAD"})}}});
          break;
      }
      records.push_back(rec);
    }
    body["history"] = records;
  }
  // The offset counts within the filtered entries, so each page must repeat the same
  // startHistoryId. Changes made between two pages are appended at the end and do not shift
  // earlier entries.
  if (offset + max < after.size()) body["nextPageToken"] = std::to_string(offset + max);
  // The mailbox's present number, sent on every page; the client's next sync starts from it.
  body["historyId"] = std::to_string(acc->seq);
  json(res, 200, body.dump());
}

// Lists the mailbox newest first by $top and $skip and links to the next page as long as mails
// remain.
void FakeProviders::State::graph_list(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu);
  Account* acc = account_for(req, Provider::Outlook);
  if (!acc) return json(res, 401, kGraph401);
  std::size_t top = 10, skip = 0;
  if (req.has_param("$top")) {
    auto v = to_u64(req.get_param_value("$top"));
    // Zero is refused, since such a page would link to itself forever. Values above 1000 are
    // lowered to 1000.
    if (!v || *v == 0) return json(res, 400, graph_error("BadRequest", "Invalid $top"));
    top = std::min<std::size_t>(static_cast<std::size_t>(*v), 1000);
  }
  if (req.has_param("$skip")) {
    auto v = to_u64(req.get_param_value("$skip"));
    if (!v) return json(res, 400, graph_error("BadRequest", "Invalid $skip"));
    skip = static_cast<std::size_t>(*v);
  }
  std::vector<std::string> select;
  if (req.has_param("$select")) select = split(req.get_param_value("$select"), ',');
  bool prefer_text = req.get_header_value("Prefer").find("outlook.body-content-type=\"text\"") != std::string::npos;
  if (prefer_text) res.set_header("Preference-Applied", "outlook.body-content-type=\"text\"");

  const auto& all = acc->newest_first();
  ojson value = ojson::array();
  for (std::size_t i = skip; i < std::min(all.size(), skip + top); ++i)
    value.push_back(graph_message(acc->messages[all[i]], select, prefer_text));
  ojson body = {{"@odata.context", origin + "/v1.0/$metadata#users('me')/messages"}, {"value", value}};
  if (skip + top < all.size()) {
    // The next link repeats the request's own query options (raw, as received) with the new $skip.
    std::string query;
    auto q = req.target.find('?');
    if (q != std::string::npos) {
      for (const auto& item : split(std::string_view(req.target).substr(q + 1), '&')) {
        // The old $skip is dropped in its plain and its percent-encoded spelling, otherwise the
        // link would carry two.
        if (item.rfind("$skip=", 0) == 0 || item.rfind("%24skip=", 0) == 0 || item.empty()) continue;
        query += (query.empty() ? "" : "&") + item;
      }
    }
    // For example, "$top=10&$select=id" over 25 mails gives "$top=10&$select=id&$skip=10", then
    // 20; at 20 the sum of 30 passes the end and there is no link.
    query += (query.empty() ? "" : "&") + std::string("$skip=") + std::to_string(skip + top);
    body["@odata.nextLink"] = origin + "/v1.0/me/messages?" + query;
  }
  json(res, 200, body.dump());
}

// Serves a walk over the inbox in pages. A first walk covers the whole folder and ends with a
// delta link; following that link starts a new walk over the changes since. If the first walk
// began at number 1000 and three changes followed, the second covers 1001 to 1003. The server
// keeps nothing between pages, as the token in the link holds the whole position.
void FakeProviders::State::graph_delta(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu);
  Account* acc = account_for(req, Provider::Outlook);
  if (!acc) return json(res, 401, kGraph401);
  DeltaToken token;
  if (req.has_param("$skiptoken") || req.has_param("$deltatoken")) {
    // A skip token goes on with the current walk and wins if both are given.
    bool skip = req.has_param("$skiptoken");
    auto t = decode_token(req.get_param_value(skip ? "$skiptoken" : "$deltatoken"));
    if (!t) return json(res, 400, graph_error("BadRequest", "Invalid token"));
    token = *t;
    if (!skip) {  // a delta link starts a new walk over the changes since its snapshot
      // Must come before the snapshot is overwritten: the end of the old walk is the start of the
      // new one.
      token.base = token.snapshot;
      token.snapshot = acc->seq;
      token.offset = 0;
    }
    // A base of 0 is a walk over the whole folder, which needs no log and therefore cannot expire.
    if (token.base != 0 && token.base < acc->oldest_valid)
      return json(res, 410, graph_error("SyncStateNotFound", "The sync state generation is not found or expired."));
  } else {
    // Taken when the walk begins, so a change made while the client is still paging is reported by
    // the delta link that ends this walk.
    token.snapshot = acc->seq;
    if (req.has_param("$select")) token.select = req.get_param_value("$select");
  }
  // An empty text must give an empty list. split() would return one empty name, and selected()
  // would then leave out all fields.
  std::vector<std::string> select = token.select.empty() ? std::vector<std::string>{} : split(token.select, ',');
  std::size_t page = delta_page_size;
  std::string prefer = req.get_header_value("Prefer");
  if (auto p = prefer.find("odata.maxpagesize="); p != std::string::npos) {
    // Eighteen is the length of "odata.maxpagesize=". The digits after it are taken; zero or an
    // unreadable number leaves the default.
    std::size_t end = p + 18;
    while (end < prefer.size() && std::isdigit(static_cast<unsigned char>(prefer[end]))) ++end;
    if (auto v = to_u64(prefer.substr(p + 18, end - p - 18)); v && *v > 0) page = static_cast<std::size_t>(*v);
  }

  // The items of this walk: the whole folder for a first walk, else the latest change of each message.
  // Only this page's items are rendered.
  std::vector<std::string> ids;
  if (token.base != 0) {
    // A message that changed several times is listed once, at the place of its first change. Its
    // content is read from the mailbox below, so the client gets the present state.
    std::set<std::string> seen;
    for (const auto& c : acc->changes)
      if (c.seq > token.base && c.seq <= token.snapshot && seen.insert(c.id).second) ids.push_back(c.id);
  }
  const std::size_t total = token.base == 0 ? acc->messages.size() : ids.size();
  ojson items = ojson::array();
  for (std::size_t i = token.offset; i < std::min(total, token.offset + page); ++i) {
    if (token.base == 0) {
      items.push_back(graph_message(acc->messages[acc->newest_first()[i]], select, false));
    } else if (const FakeMessage* m = acc->find(ids[i])) {
      items.push_back(graph_message(*m, select, false));
    } else {
      // The message is in the log but no longer in the mailbox, so it was removed. This also holds
      // for one added and deleted within the same walk.
      items.push_back(ojson{{"id", ids[i]}, {"@removed", {{"reason", "deleted"}}}});
    }
  }
  ojson body = {{"@odata.context", origin + "/v1.0/$metadata#Collection(message)"}, {"value", items}};
  const std::string link = origin + "/v1.0/me/mailFolders/inbox/messages/delta?";
  if (token.offset + page < total) {
    // Base and snapshot stay as they are, so all pages of a walk cover the same range of changes.
    DeltaToken next = token;
    next.offset = token.offset + page;
    body["@odata.nextLink"] = link + "$skiptoken=" + encode_token(next);
  } else {
    // The snapshot goes into the delta link and becomes the base of the next walk. An unchanged
    // mailbox then gives an empty page with a new delta link.
    DeltaToken done = token;
    done.offset = 0;
    body["@odata.deltaLink"] = link + "$deltatoken=" + encode_token(done);
  }
  json(res, 200, body.dump());
}

// Exchanges a code for tokens. The body is checked before the lock; a malformed one therefore uses
// up no code.
void FakeProviders::State::api_token(const httplib::Request& req, httplib::Response& res) {
  std::string provider = req.matches[1];
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("code_verifier") ||
      !body["code_verifier"].is_string() || !body.contains("redirect_uri") || !body["redirect_uri"].is_string())
    return json(res, 400, R"({"error":"invalid_request"})");
  std::lock_guard lock(mu);
  auto it = codes.find(body["code"].get<std::string>());
  // A code presented under the wrong provider is refused but stays valid, because it is erased
  // further down.
  if (it == codes.end() || it->second.first != provider) return json(res, 400, R"({"error":"invalid_grant"})");
  // A copy is needed, since the next line destroys the entry.
  TokenGrant grant = it->second.second;
  codes.erase(it);  // codes are single-use, also when the exchange below fails
  // A grant without a challenge was added by a test directly, not by a consent page; PKCE and the
  // redirect address are then not compared.
  if (!grant.code_challenge.empty() &&
      (s256_challenge(body["code_verifier"].get<std::string>()) != grant.code_challenge ||
       body["redirect_uri"].get<std::string>() != grant.redirect_uri))
    return json(res, 400, R"({"error":"invalid_grant","error_description":"PKCE or redirect_uri mismatch"})");
  // A provider other than "gmail", Yahoo included, gets an Outlook account and token.
  Provider p = provider == "gmail" ? Provider::Gmail : Provider::Outlook;
  // The account must exist before its token is used: account_for() needs both, and a missing
  // account would give 401.
  ensure_account(p, grant.email);
  ojson out = {{"access_token", mint_access(p, grant.email)}, {"token_type", "Bearer"}};
  // The lifetime is only told to the client; the access token is not expired by time here.
  if (grant.expires_in) out["expires_in"] = *grant.expires_in;
  if (grant.with_refresh_token) out["refresh_token"] = mint_refresh(provider, grant.email);
  out["email"] = grant.email;
  out["name"] = grant.name;
  out["display_name"] = grant.name;
  out["scope"] = grant.scope;
  json(res, 200, out.dump());
}

// Gives out a new access token for a refresh token. A revoked token answers 401 and an unknown one
// 400, so a client can be tested against both.
void FakeProviders::State::api_refresh(const httplib::Request& req, httplib::Response& res) {
  std::string provider = req.matches[1];
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  // The desktop program says so; the page in a browser sends no platform at all.
  bool platform_ok = !body.is_object() || !body.contains("platform") || body["platform"] == "desktop";
  if (!body.is_object() || !platform_ok || !body.contains("refresh_token") || !body["refresh_token"].is_string())
    return json(res, 400, R"({"error":"invalid_request"})");
  std::lock_guard lock(mu);
  if (revoked.contains(body["refresh_token"].get<std::string>()))
    return json(res, 401, R"({"error":"invalid_grant","message":"Token has been expired or revoked."})");
  auto it = refresh.find(body["refresh_token"].get<std::string>());
  // A token of another provider is treated as unknown.
  if (it == refresh.end() || it->second.first != provider)
    return json(res, 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
  // Copied before rotation, which erases the entry that `it` points to.
  std::string email = it->second.second;
  Provider p = provider == "gmail" ? Provider::Gmail : Provider::Outlook;
  ojson out = {{"access_token", mint_access(p, email)}};
  if (policy.expires_in) out["expires_in"] = *policy.expires_in;
  // With rotation the old token is erased but not listed as revoked, so using it again answers 400
  // instead of 401.
  if (policy.rotate) {
    refresh.erase(it);
    out["refresh_token"] = mint_refresh(provider, email);
  }
  json(res, 200, out.dump());
}

FakeProviders::FakeProviders(int port) : state_(std::make_unique<State>()) {
  // Before anything listens: the route lists are read without a lock once requests come in.
  state_->install_routes(*this);
  // Idle keep-alive connections hold a worker until they time out; keep that short so stopping is quick.
  state_->server.set_keep_alive_timeout(1);
  // A provider serves many requests on one connection (Gmail's HTTP/2 connection carries a whole import);
  // httplib's default of five made every client connect again after its fifth request.
  state_->server.set_keep_alive_max_count(100'000);
  // Headers and body leave in two writes; without this each answer waits for a delayed ACK (~40 ms).
  state_->server.set_tcp_nodelay(true);
  // Port 0 lets the system choose a free one, so several fakes can run side by side.
  if (port == 0) {
    port_ = state_->server.bind_to_any_port("127.0.0.1");
  } else {
    port_ = state_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Thrown before the thread exists, so there is nothing to join.
  if (port_ <= 0) throw std::runtime_error("fake providers: cannot listen on 127.0.0.1");
  // Needs port_, and must be set before the thread starts, since handlers read it without a lock.
  state_->origin = base_url();
  // The thread holds a plain pointer to the State; the destructor joins the thread before the
  // State goes. The wait below makes sure that a test's first request finds the server running.
  state_->thread = std::thread([s = state_.get()] { s->server.listen_after_bind(); });
  while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProviders::~FakeProviders() {
  // Stopping ends the listen call, without which the join would wait forever.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeProviders::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces the mailbox of an existing address and writes nothing to the change log, so an
// incremental sync does not notice it. An empty access token adds no token.
void FakeProviders::add_account(Provider provider, const std::string& email, const std::string& access_token,
                                std::vector<FakeMessage> messages) {
  std::lock_guard lock(state_->mu);
  State::Account& acc = state_->ensure_account(provider, email);
  acc.provider = provider;
  acc.messages = std::move(messages);
  acc.changed();
  if (!access_token.empty()) state_->tokens[access_token] = {provider, email};
}

// The address must already have an account, or at() throws std::out_of_range; the other methods
// that change a mailbox share this rule.
void FakeProviders::add_message(const std::string& email, FakeMessage message) {
  std::lock_guard lock(state_->mu);
  auto& acc = state_->accounts.at(email);
  // Logged first, because the next line moves the message and its ids away.
  acc.changes.push_back({++acc.seq, State::Change::Added, message.id, message.thread_id});
  acc.messages.push_back(std::move(message));
  acc.changed();
}

void FakeProviders::delete_message(const std::string& email, const std::string& id) {
  std::lock_guard lock(state_->mu);
  auto& acc = state_->accounts.at(email);
  auto it = std::find_if(acc.messages.begin(), acc.messages.end(), [&](const auto& m) { return m.id == id; });
  // An unknown id changes nothing and leaves no log entry.
  if (it == acc.messages.end()) return;
  // Logged before the erase, which invalidates the iterator.
  acc.changes.push_back({++acc.seq, State::Change::Deleted, it->id, it->thread_id});
  acc.messages.erase(it);
  acc.changed();
}

void FakeProviders::set_unread(const std::string& email, const std::string& id, bool unread) {
  std::lock_guard lock(state_->mu);
  auto& acc = state_->accounts.at(email);
  for (auto& m : acc.messages) {
    // A mail that already has the wanted state is skipped, so the log holds real changes alone.
    if (m.id != id || m.unread == unread) continue;
    m.unread = unread;
    // The log tells a read flag as the UNREAD label being added or removed, which is how
    // gmail_history() renders it.
    acc.changes.push_back(
        {++acc.seq, unread ? State::Change::LabelsAdded : State::Change::LabelsRemoved, m.id, m.thread_id});
  }
}

void FakeProviders::expire_history(const std::string& email) {
  std::lock_guard lock(state_->mu);
  auto& acc = state_->accounts.at(email);
  // The counter moves on first, so every number a client can already hold falls below the limit:
  // at 1005 it becomes 1006, and a start of 1005 is refused while 1006 works.
  acc.oldest_valid = ++acc.seq;
}

std::uint64_t FakeProviders::gmail_history_id(const std::string& email) const {
  std::lock_guard lock(state_->mu);
  return state_->accounts.at(email).seq;
}

void FakeProviders::set_graph_delta_page_size(std::size_t n) {
  std::lock_guard lock(state_->mu);
  // At least one, since a page of zero items would never move the walk forward.
  state_->delta_page_size = std::max<std::size_t>(1, n);
}

void FakeProviders::set_client_id(const std::string& provider, const std::string& client_id) {
  std::lock_guard lock(state_->mu);
  state_->client_ids[provider] = client_id;
}

void FakeProviders::add_refresh_token(const std::string& provider, const std::string& email,
                                      const std::string& refresh_token) {
  std::lock_guard lock(state_->mu);
  // Makes the account if needed, so an access token refreshed from this one has a mailbox to open.
  state_->ensure_account(provider == "gmail" ? Provider::Gmail : Provider::Outlook, email);
  state_->refresh[refresh_token] = {provider, email};
}

void FakeProviders::set_refresh_policy(RefreshPolicy policy) {
  std::lock_guard lock(state_->mu);
  state_->policy = policy;
}

// Called by the consent pages and by tests. The code stays until api_token() redeems it; adding
// the same code again replaces its grant.
void FakeProviders::add_auth_code(const std::string& provider, const std::string& code, TokenGrant grant) {
  std::lock_guard lock(state_->mu);
  state_->codes[code] = {provider, std::move(grant)};
}

void FakeProviders::revoke_refresh_token(const std::string& refresh_token) {
  std::lock_guard lock(state_->mu);
  // Just a token that was known is listed as revoked; one that was never issued keeps answering
  // 400.
  if (state_->refresh.erase(refresh_token) > 0) state_->revoked.insert(refresh_token);
}

// Sorted by the text of the token, not by age: a token ending in 10 comes before one ending in 2.
std::vector<std::string> FakeProviders::refresh_tokens(const std::string& provider, const std::string& email) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& [token, owner] : state_->refresh)
    if (owner.first == provider && owner.second == email) out.push_back(token);
  return out;
}

void FakeProviders::script(Route route, Scripted answer) { script(State::route_name(route), std::move(answer)); }

void FakeProviders::script(const std::string& route_name, Scripted answer) {
  std::lock_guard lock(state_->mu);
  // scripted() counts down from positive values, so an entry with zero would never be used up; it
  // is dropped here instead.
  if (answer.times == 0) return;
  state_->scripts[route_name].push_back(std::move(answer));
}

// Locks mu, so a handler that already holds it must not call this. The route files use it to
// resolve a bearer token.
std::optional<std::string> FakeProviders::account_for_token(Provider provider, const std::string& access_token) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tokens.find(access_token);
  if (it == state_->tokens.end() || it->second.first != provider) return std::nullopt;
  return it->second.second;
}

// Also the way to end an answer scripted with a negative count.
void FakeProviders::clear_scripts() {
  std::lock_guard lock(state_->mu);
  state_->scripts.clear();
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> FakeProviders::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

void FakeProviders::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->recorded.clear();
}

}  // namespace dorv::fakes
