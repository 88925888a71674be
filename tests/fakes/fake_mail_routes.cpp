/*
 * Answers a subset of the Gmail and Microsoft Graph mail APIs from mailboxes kept in memory, so
 * that mail sent through one API can be read through the other. A sent message, either raw MIME
 * run through parse_entity or Graph JSON run through graph_to_part, becomes a Part tree in a Mail,
 * and MailState::deliver copies it into the mailboxes of its recipients. Reads find the mailbox by
 * bearer token, select with parse_q or FilterParser, and render the same Mail with gmail_message
 * or graph_message. The handlers share one MailState and hold its mutex while they use mailboxes
 * or tokens.
 */
#include "fakes/fake_mail_routes.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_providers.h"

namespace dorv::fakes {
namespace {

using ojson = nlohmann::ordered_json;
using Header = std::pair<std::string, std::string>;

// Compared after split_lines has removed the line ending, so 998 octets plus CRLF still pass.
constexpr std::size_t kMaxLine = 998;

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7f
  // can be, hence the cast. The length never changes, and param_of relies on that when it uses
  // positions from the lowered copy on the original.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool icontains(const std::string& hay, const std::string& needle) { return lower(hay).find(lower(needle)) != std::string::npos; }

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// ---- base64 ------------------------------------------------------------------------------------

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Standard or URL-safe, padding and white space ignored; nullopt on any other character.
std::optional<std::string> b64_decode(const std::string& text) {
  // Bits collect in acc six at a time and leave as soon as eight are there. "TQ==" gives the
  // values 19 and 16: after twelve bits acc is 1232, 1232 >> 4 is 77, the letter M, and the four
  // bits left over are dropped. Older bits that shift out at the top of acc have been written
  // already.
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// ---- mail model ----------------------------------------------------------------------------------

struct Part {
  // A part is a leaf when parts is empty, and only then does data hold content. gmail_part and
  // find_leaf test parts.empty(), not mime, to tell the two kinds apart.
  std::vector<Header> headers;
  std::string mime = "text/plain";
  std::string filename;
  std::string data;  // decoded content of a leaf part
  std::vector<Part> parts;
};

// One copy of a message in one mailbox. deliver gives each mailbox its own Mail, so labels,
// categories and the flag change for one reader alone. There is no field for the read state: a
// message is read when UNREAD is missing from labels. The subject keeps its encoded words as sent,
// and decode_words is applied on output and in searches.
struct Mail {
  std::string id;
  std::string thread_id;
  std::string from;  // bare address
  std::vector<std::string> to, cc;
  std::string subject;
  std::int64_t date_ms = 0;
  std::set<std::string> labels;  // Gmail labels; for Graph mailboxes INBOX/SENT/SPAM/TRASH stand for folders
  std::vector<std::string> categories;
  bool flagged = false;
  Part root;
  std::string raw;  // the text as sent (Gmail raw), or empty
};

// Serves both providers: labels is used by the Gmail routes and categories by the Graph routes.
// The member order matters, because the send handlers build a temporary Mailbox by positional
// initialisation.
struct Mailbox {
  Provider provider = Provider::Gmail;
  std::string email;
  std::vector<Mail> mails;
  std::vector<ojson> labels;  // Gmail user labels
  std::vector<ojson> categories;  // Graph master categories
  std::size_t last_found = 0;     // where find() looks first: importers ask for messages in list order
};

// Names compare without case and the first match wins. A missing header and an empty one both give
// an empty string, so callers cannot tell them apart.
std::string header_of(const std::vector<Header>& headers, const std::string& name) {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return "";
}

// A parameter of a structured header value ("multipart/mixed; boundary=\"x\"").
std::string param_of(const std::string& value, const std::string& name) {
  std::string low = lower(value);
  std::size_t pos = 0;
  // A hit counts only at the start of the value or after a semicolon, space or tab. Looking for
  // name in "attachment; filename=a.txt" finds "name=" inside filename, sees the letter e before
  // it and searches on, so the answer is empty.
  while ((pos = low.find(lower(name) + "=", pos)) != std::string::npos) {
    if (pos == 0 || low[pos - 1] == ';' || low[pos - 1] == ' ' || low[pos - 1] == '\t') {
      std::size_t start = pos + name.size() + 1;
      if (start < value.size() && value[start] == '"') {
        // A quoted value may hold semicolons, so it runs to the next quote, or to the end of the
        // text if there is none.
        std::size_t end = value.find('"', start + 1);
        return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
      }
      std::size_t end = value.find(';', start);
      return trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    pos += name.size();
  }
  return "";
}

// RFC 2231 continuations (name*0*=UTF-8''…;name*1*=…), else the plain parameter.
std::string file_param(const std::string& value, const std::string& name) {
  std::string joined;
  // Pieces are asked for by number from 0, each with or without the trailing star, and the first
  // gap ends the list. So filename*0*=UTF-8''a%20b;filename*1*=c.txt joins to UTF-8''a%20bc.txt
  // and ends up as "a bc.txt".
  for (int n = 0; n < 100; ++n) {
    std::string piece = param_of(value, name + "*" + std::to_string(n) + "*");
    if (piece.empty()) piece = param_of(value, name + "*" + std::to_string(n));
    if (piece.empty()) break;
    joined += piece;
  }
  if (joined.empty()) joined = param_of(value, name + "*");
  // The plain parameter returns before the percent decoding below, so a name such as 100%25.txt
  // stays as it is.
  if (joined.empty()) return param_of(value, name);
  if (auto q = joined.find("''"); q != std::string::npos) joined = joined.substr(q + 2);
  std::string out;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '%' && i + 2 < joined.size()) {
      out += static_cast<char>(std::stoi(joined.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += joined[i];
    }
  }
  return out;
}

// RFC 2047 "B" words decoded; anything else left as it is.
std::string decode_words(const std::string& value) {
  std::string out;
  std::size_t pos = 0;
  bool last_was_word = false;
  while (pos < value.size()) {
    std::size_t start = value.find("=?", pos);
    if (start == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    std::string between = value.substr(pos, start - pos);
    // RFC 2047 drops the white space between two neighbouring encoded words, since a long text is
    // split into several. "=?UTF-8?B?SGk=?= =?UTF-8?B?IQ==?=" therefore reads "Hi!" without a
    // space.
    if (!(last_was_word && trim(between).empty())) out += between;
    std::size_t q1 = value.find('?', start + 2);
    // Once one delimiter is missing, npos is carried through to end, so the single test below
    // covers all three searches.
    std::size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
    std::size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
    if (end == std::string::npos || lower(value.substr(q1 + 1, q2 - q1 - 1)) != "b") {
      // This is not a complete B word. The two characters go out unchanged and the scan resumes
      // right after them, so it moves forward even on a lone "=?".
      out += value.substr(start, 2);
      pos = start + 2;
      last_was_word = false;
      continue;
    }
    // The charset is not looked at: the decoded bytes are passed on as they are, and a word with
    // bad base64 becomes empty.
    out += b64_decode(value.substr(q2 + 1, end - q2 - 1)).value_or("");
    pos = end + 2;
    last_was_word = true;
  }
  return out;
}

// Takes both LF and CRLF endings. A text that ends in a newline yields one more, empty, line:
// "a\r\n" gives "a" and "". parse_entity needs that last line to restore the final line break when
// it joins a body again.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Takes what stands between angle brackets, or the whole text when there is no such pair. The
// result is in lower case because mailboxes are keyed that way, and deliver looks them up with it.
std::string bare_address(const std::string& text) {
  auto lt = text.find('<');
  auto gt = text.find('>', lt == std::string::npos ? 0 : lt);
  if (lt != std::string::npos && gt != std::string::npos) return lower(trim(text.substr(lt + 1, gt - lt - 1)));
  return lower(trim(text));
}

// Items that are empty after trimming are dropped, so a missing header gives an empty list and the
// send route can test for missing recipients with empty().
std::vector<std::string> address_list(const std::string& value) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    std::string one = bare_address(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!one.empty()) out.push_back(one);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Parses one entity: headers (unfolded), then a body that is either a multipart or a leaf.
std::optional<Part> parse_entity(const std::vector<std::string>& lines, std::size_t begin, std::size_t end, int depth) {
  // Works on the half-open range [begin, end) of the shared line list, so nested parts need no
  // copy of the text. A failure at any level returns nullopt and fails the whole message. The
  // depth limit bounds the recursion that nested multiparts drive: the root is at 0, and a part at
  // 17 is refused.
  if (depth > 16) return std::nullopt;
  Part part;
  std::size_t i = begin;
  for (; i < end && !lines[i].empty(); ++i) {
    const std::string& line = lines[i];
    // A line that starts with white space continues the header before it and is joined to it with
    // a single space.
    if ((line[0] == ' ' || line[0] == '\t') && !part.headers.empty()) {
      part.headers.back().second += " " + trim(line);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    part.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  std::string type = header_of(part.headers, "Content-Type");
  std::string mime = lower(trim(type.substr(0, type.find(';'))));
  part.mime = mime.empty() ? "text/plain" : mime;
  std::string disposition = header_of(part.headers, "Content-Disposition");
  part.filename = file_param(disposition, "filename");
  if (part.filename.empty()) part.filename = file_param(type, "name");
  // Skips the empty line that ended the headers. Without such a line the loop above ran to end,
  // and the body is empty.
  std::size_t body = i < end ? i + 1 : end;
  if (part.mime.rfind("multipart/", 0) == 0) {
    std::string boundary = param_of(type, "boundary");
    if (boundary.empty()) return std::nullopt;
    std::vector<std::size_t> marks;
    std::size_t close = end;
    // Only whole lines equal to the marker count. Text before the first marker or after the
    // closing one is ignored, and without a closing marker the last part runs to the end of the
    // range.
    for (std::size_t j = body; j < end; ++j) {
      if (lines[j] == "--" + boundary) marks.push_back(j);
      else if (lines[j] == "--" + boundary + "--") {
        close = j;
        break;
      }
    }
    for (std::size_t m = 0; m < marks.size(); ++m) {
      std::size_t stop = m + 1 < marks.size() ? marks[m + 1] : close;
      auto child = parse_entity(lines, marks[m] + 1, stop, depth + 1);
      if (!child) return std::nullopt;
      part.parts.push_back(std::move(*child));
    }
    return part;
  }
  std::string content;
  // Joins with CRLF but puts none after the last line, so the line break ahead of a boundary
  // marker does not become content of the part. Bare LF endings come out as CRLF.
  for (std::size_t j = body; j < end; ++j) content += lines[j] + (j + 1 < end ? "\r\n" : "");
  if (lower(header_of(part.headers, "Content-Transfer-Encoding")) == "base64") {
    auto decoded = b64_decode(content);
    if (!decoded) return std::nullopt;
    content = *decoded;
  }
  part.data = content;
  return part;
}

// Only a br or p tag without attributes, in either case, leaves a newline; other tags vanish,
// closing ones included, and entities stay undecoded. A "<" that is never closed drops the rest of
// the text.
std::string strip_tags(const std::string& html) {
  std::string out;
  bool in_tag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (c == '<') {
      in_tag = true;
      if (lower(html.substr(i, 4)) == "<br>" || lower(html.substr(i, 3)) == "<p>") out += '\n';
    } else if (c == '>' && in_tag) {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

// Searches depth first and returns the first leaf of this type that has no filename, so an
// attached text file is not taken for the message text. The pointer leads into the tree passed in
// and holds only while that tree is unchanged.
const Part* find_leaf(const Part& part, const std::string& mime) {
  if (part.parts.empty()) return part.mime == mime && part.filename.empty() ? &part : nullptr;
  for (const auto& child : part.parts)
    if (const Part* p = find_leaf(child, mime)) return p;
  return nullptr;
}

std::string b64url(const std::string& bytes) { return base64url_encode(bytes); }

// Milliseconds are cut off, so 1500 is written as 1970-01-01T00:00:01Z.
std::string iso8601(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The format ends after the seconds, and whatever follows, such as a fraction or the Z, is
// ignored; the time is read as UTC either way. 1970-01-01T00:01:00Z gives 60000.
std::optional<std::int64_t> parse_iso(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

// ---- renderings ------------------------------------------------------------------------------------

ojson gmail_part(const Part& part, const std::string& id, bool with_data) {
  // Part ids spell the path from the root: the root has an empty id, its children are "0" and "1",
  // and the first child of the second is "1.0". Subject is the one header that is decoded. The
  // size counts the decoded bytes, not the base64url text.
  ojson headers = ojson::array();
  for (const auto& [k, v] : part.headers) headers.push_back({{"name", k}, {"value", lower(k) == "subject" ? decode_words(v) : v}});
  ojson out = {{"partId", id}, {"mimeType", part.mime}, {"filename", part.filename}, {"headers", headers}};
  if (part.parts.empty()) {
    out["body"] = {{"size", part.data.size()}};
    if (with_data) out["body"]["data"] = b64url(part.data);
  } else {
    out["body"] = {{"size", 0}};
    ojson parts = ojson::array();
    for (std::size_t i = 0; i < part.parts.size(); ++i)
      parts.push_back(gmail_part(part.parts[i], id.empty() ? std::to_string(i) : id + "." + std::to_string(i), with_data));
    out["parts"] = parts;
  }
  return out;
}

// Uses the first 100 bytes of the plain text, or of the stripped HTML if there is no plain part.
// The free-word search of both APIs looks at this result, so a word further into a body is not
// found.
std::string snippet_of(const Mail& m) {
  const Part* text = find_leaf(m.root, "text/plain");
  const Part* html = find_leaf(m.root, "text/html");
  std::string s = text ? text->data : html ? strip_tags(html->data) : "";
  s = s.substr(0, 100);
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// The metadata format gives the headers of the root alone, cut down to the wanted names, or all of
// them when wanted is empty. Any other format gives the whole tree with its data; the message
// route refuses unknown formats before it calls this.
ojson gmail_message(const Mail& m, const std::string& format, const std::vector<std::string>& wanted) {
  ojson labels = ojson::array();
  for (const auto& l : m.labels) labels.push_back(l);
  // The Gmail API carries this 64-bit number as a JSON string, hence to_string.
  ojson out = {{"id", m.id}, {"threadId", m.thread_id}, {"labelIds", labels}, {"snippet", snippet_of(m)},
               {"internalDate", std::to_string(m.date_ms)}};
  if (format == "metadata") {
    ojson headers = ojson::array();
    for (const auto& [k, v] : m.root.headers) {
      bool want = wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return lower(w) == lower(k); });
      if (want) headers.push_back({{"name", k}, {"value", lower(k) == "subject" ? decode_words(v) : v}});
    }
    out["payload"] = {{"mimeType", m.root.mime}, {"headers", headers}};
  } else {
    out["payload"] = gmail_part(m.root, "", true);
  }
  return out;
}

ojson recipients_json(const std::vector<std::string>& list) {
  ojson out = ojson::array();
  for (const auto& a : list) out.push_back({{"emailAddress", {{"address", a}}}});
  return out;
}

// A message may carry several of these labels, and the order of the tests decides: with both TRASH
// and SENT it is in deleteditems. INBOX is not tested, because a message with none of the labels
// above falls to inbox anyway.
std::string graph_folder(const Mail& m) {
  if (m.labels.count("TRASH")) return "deleteditems";
  if (m.labels.count("SPAM")) return "junkemail";
  if (m.labels.count("SENT")) return "sentitems";
  if (m.labels.count("DRAFT")) return "drafts";
  if (m.labels.count("ARCHIVE")) return "archive";
  return "inbox";
}

// An empty select means every field but the internet headers; otherwise only the named fields come
// out. The id is sent in both cases.
ojson graph_message(const Mail& m, const std::vector<std::string>& select, bool prefer_text) {
  auto want = [&](const char* f) { return select.empty() || std::find(select.begin(), select.end(), f) != select.end(); };
  ojson out = {{"id", m.id}};
  if (want("subject")) out["subject"] = decode_words(m.subject);
  if (want("receivedDateTime")) out["receivedDateTime"] = iso8601(m.date_ms);
  if (want("isRead")) out["isRead"] = m.labels.count("UNREAD") == 0;
  if (want("from")) out["from"] = {{"emailAddress", {{"address", m.from}}}};
  if (want("toRecipients")) out["toRecipients"] = recipients_json(m.to);
  if (want("ccRecipients")) out["ccRecipients"] = recipients_json(m.cc);
  if (want("categories")) out["categories"] = m.categories;
  if (want("conversationId")) out["conversationId"] = m.thread_id;
  if (want("flag")) out["flag"] = {{"flagStatus", m.flagged ? "flagged" : "notFlagged"}};
  if (want("parentFolderId")) out["parentFolderId"] = graph_folder(m);
  if (want("body")) {
    const Part* text = find_leaf(m.root, "text/plain");
    const Part* html = find_leaf(m.root, "text/html");
    // Plain text is sent if the caller prefers it or if there is no HTML part. A message that has
    // only HTML is then stripped of its tags, and one with neither part gives an empty text.
    if (prefer_text || !html)
      out["body"] = {{"contentType", "text"}, {"content", text ? text->data : html ? strip_tags(html->data) : ""}};
    else
      out["body"] = {{"contentType", "html"}, {"content", html->data}};
  }
  // Graph gives the internet headers only when they are asked for by name.
  if (!select.empty() && want("internetMessageHeaders")) {
    ojson headers = ojson::array();
    for (const auto& [k, v] : m.root.headers) headers.push_back({{"name", k}, {"value", v}});
    out["internetMessageHeaders"] = headers;
  }
  return out;
}

// ---- Gmail search ------------------------------------------------------------------------------------

// One term of a Gmail query: negation, a key (empty for free words) and a value; a brace group is a list
// of alternatives.
struct QTerm {
  // When any_of has entries the term is a brace group and its own key and value stay empty, so
  // term_matches tests any_of first.
  bool negated = false;
  std::string key, value;
  std::vector<QTerm> any_of;
};

// Splits the query into terms, which the list route requires to hold together, and returns nullopt
// for nested or unbalanced braces and for an unclosed quote. target points at the list that takes
// the next term: the top level or the open group.
std::optional<std::vector<QTerm>> parse_q(const std::string& q) {
  std::vector<QTerm> terms;
  std::size_t i = 0;
  std::vector<QTerm>* target = &terms;
  QTerm group;
  bool in_group = false;
  while (i < q.size()) {
    if (q[i] == ' ') {
      ++i;
      continue;
    }
    if (q[i] == '{') {
      if (in_group) return std::nullopt;
      in_group = true;
      group = QTerm{};
      target = &group.any_of;
      ++i;
      continue;
    }
    if (q[i] == '}') {
      if (!in_group) return std::nullopt;
      in_group = false;
      // The group goes in as one term, so the outer list requires the group while any one of its
      // members is enough to satisfy it.
      terms.push_back(group);
      target = &terms;
      ++i;
      continue;
    }
    QTerm t;
    if (q[i] == '-') {
      t.negated = true;
      ++i;
    }
    std::string word;
    while (i < q.size() && q[i] != ' ' && q[i] != '}' && q[i] != '"') word += q[i++];
    // Quoted text is appended to what came before it, so subject:"a b" first becomes the word
    // subject:a b and then the key subject with the value "a b", space included.
    if (i < q.size() && q[i] == '"') {
      std::size_t close = q.find('"', i + 1);
      if (close == std::string::npos) return std::nullopt;
      word += q.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    // Inside braces the terms are alternatives already, so the word adds nothing there and is
    // dropped. It must be in upper case; "or" is an ordinary search word.
    if (word == "OR" && !t.negated) continue;
    auto colon = word.find(':');
    // A colon at the very start names no key, so such a word is searched for as free text.
    if (colon != std::string::npos && colon > 0) {
      t.key = lower(word.substr(0, colon));
      t.value = word.substr(colon + 1);
    } else {
      t.value = word;
    }
    target->push_back(t);
  }
  if (in_group) return std::nullopt;
  return terms;
}

// Each branch finds the positive result, and the negation is applied once at the end. A group
// calls this function again for its members, which carry their own negation.
bool term_matches(const QTerm& t, const Mail& m) {
  bool hit = false;
  if (!t.any_of.empty()) {
    hit = std::any_of(t.any_of.begin(), t.any_of.end(), [&](const QTerm& a) { return term_matches(a, m); });
  } else if (t.key == "subject") {
    hit = icontains(decode_words(m.subject), t.value);
  } else if (t.key == "after") {
    // Compares whole seconds and wants a strictly later one: for after:5 a message at 5500 ms
    // gives 5 and fails, while one at 6000 ms gives 6 and matches.
    hit = m.date_ms / 1000 > std::stoll(t.value.empty() ? "0" : t.value);
  } else if (t.key == "is") {
    std::string v = lower(t.value);
    hit = v == "starred" ? m.labels.count("STARRED") > 0 : v == "unread" ? m.labels.count("UNREAD") > 0 : false;
  } else if (t.key == "in") {
    std::string v = lower(t.value);
    std::string label = v == "inbox" ? "INBOX" : v == "spam" ? "SPAM" : v == "trash" ? "TRASH" : v == "drafts" ? "DRAFT" : v == "sent" ? "SENT" : "";
    hit = !label.empty() && m.labels.count(label) > 0;
  } else if (t.key == "from") {
    hit = icontains(m.from, t.value);
  } else {
    // Free words, and keys without a branch above, are looked for in the subject and the snippet.
    hit = icontains(decode_words(m.subject), t.value) || icontains(snippet_of(m), t.value);
  }
  return t.negated ? !hit : hit;
}

// Looks into groups too. The list route uses the answer to stop hiding spam and trash, without
// which in:trash would match nothing unless includeSpamTrash is set. A negated term does not
// count.
bool names_spam_or_trash(const std::vector<QTerm>& terms) {
  for (const auto& t : terms) {
    if (!t.negated && t.key == "in" && (lower(t.value) == "spam" || lower(t.value) == "trash")) return true;
    if (names_spam_or_trash(t.any_of)) return true;
  }
  return false;
}

// ---- Graph $filter -------------------------------------------------------------------------------------

class FilterParser {
 public:
  // Recursive descent over a small part of the OData filter syntax: parse_or calls parse_and,
  // which calls parse_term, so "and" binds tighter than "or". pos_ only moves forward and is not
  // reset, so one object parses its filter once.
  explicit FilterParser(std::string text) : s_(std::move(text)) {}

  // The whole filter as a predicate; nullopt when it does not parse.
  std::optional<std::function<bool(const Mail&)>> parse() {
    auto e = parse_or();
    skip();
    // Text left over after a complete expression is an error too, as in "isRead eq true x".
    if (!e || pos_ != s_.size()) return std::nullopt;
    return e;
  }

 private:
  using Pred = std::function<bool(const Mail&)>;
  std::string s_;
  std::size_t pos_ = 0;

  void skip() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  // Takes the text whatever follows it, which suits punctuation and names that include their
  // bracket. Words that need an end go through eat_keyword.
  bool eat(const std::string& word) {
    skip();
    if (s_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }
  bool eat_keyword(const std::string& word) {
    skip();
    if (s_.compare(pos_, word.size(), word) != 0) return false;
    std::size_t after = pos_ + word.size();
    // The word must end here, at a space, an opening bracket or the end of the text, so that
    // "order" is not read as "or".
    if (after < s_.size() && s_[after] != ' ' && s_[after] != '(') return false;
    pos_ = after;
    return true;
  }
  std::optional<std::string> quoted() {
    skip();
    if (pos_ >= s_.size() || s_[pos_] != '\'') return std::nullopt;
    std::string out;
    for (++pos_; pos_ < s_.size(); ++pos_) {
      if (s_[pos_] == '\'') {
        // OData writes a quote inside a string as two, so 'it''s' gives it's. Without this test
        // the string would end at the first of them.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
          out += '\'';
          ++pos_;
          continue;
        }
        ++pos_;
        return out;
      }
      out += s_[pos_];
    }
    return std::nullopt;
  }
  // Stops before the space, closing bracket or comma without taking it, so the caller can still
  // eat it. At the end of the text the result is empty.
  std::string word() {
    skip();
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != ')' && s_[pos_] != ',') out += s_[pos_++];
    return out;
  }
  std::optional<Pred> parse_or() {
    auto left = parse_and();
    while (left && eat_keyword("or")) {
      auto right = parse_and();
      if (!right) return std::nullopt;
      // The lambda owns copies of both sides. The predicate outlives this parser, which is a
      // temporary in the list handler, so nothing here may capture this or refer to s_.
      left = [l = *left, r = *right](const Mail& m) { return l(m) || r(m); };
    }
    return left;
  }
  std::optional<Pred> parse_and() {
    auto left = parse_term();
    while (left && eat_keyword("and")) {
      auto right = parse_term();
      if (!right) return std::nullopt;
      left = [l = *left, r = *right](const Mail& m) { return l(m) && r(m); };
    }
    return left;
  }
  std::optional<Pred> parse_term() {
    // Has to be tried before the field names below: word() does not stop at an opening bracket and
    // would swallow "not(" together with the field after it.
    if (eat("not(")) {
      auto inner = parse_or();
      if (!inner || !eat(")")) return std::nullopt;
      return [i = *inner](const Mail& m) { return !i(m); };
    }
    if (eat("(")) {
      auto inner = parse_or();
      if (!inner || !eat(")")) return std::nullopt;
      return inner;
    }
    if (eat("startsWith(")) {
      std::string field = word();
      if (!eat(",")) return std::nullopt;
      auto value = quoted();
      if (!value || !eat(")") || field != "subject") return std::nullopt;
      // Compares with case and only at the start of the decoded subject, unlike the subject term
      // of the Gmail search.
      return [v = *value](const Mail& m) { return decode_words(m.subject).rfind(v, 0) == 0; };
    }
    std::string field = word();
    std::string op = word();
    if (field == "receivedDateTime") {
      auto at = parse_iso(word());
      if (!at) return std::nullopt;
      if (op == "ge") return [t = *at](const Mail& m) { return m.date_ms >= t; };
      if (op == "gt") return [t = *at](const Mail& m) { return m.date_ms > t; };
      if (op == "le") return [t = *at](const Mail& m) { return m.date_ms <= t; };
      if (op == "lt") return [t = *at](const Mail& m) { return m.date_ms < t; };
      return std::nullopt;
    }
    if (field == "flag/flagStatus" && op == "eq") {
      auto value = quoted();
      if (!value) return std::nullopt;
      return [v = *value](const Mail& m) { return (m.flagged ? "flagged" : "notFlagged") == v; };
    }
    if (field == "isRead" && op == "eq") {
      std::string v = word();
      // A message is read when it lacks UNREAD. Any value other than true is taken as false.
      return [v](const Mail& m) { return (m.labels.count("UNREAD") == 0) == (v == "true"); };
    }
    return std::nullopt;
  }
};

// ---- the server's state -------------------------------------------------------------------------------

struct MailState {
  // Gives the provider and address behind a token that is not yet in tokens, or nothing. It may be
  // empty, and then only accounts registered through the control route are known. box_for calls it
  // with mu held, so it must not come back to anything that locks mu.
  TokenOwner signed_in;
  std::mutex mu;
  std::map<std::string, Mailbox> boxes;            // by lower-case address; guarded by mu
  std::map<std::string, std::string> tokens;       // bearer token -> address; guarded by mu
  // One counter for messages, labels and categories, so a number is not used twice across all
  // mailboxes, but each kind has gaps.
  std::uint64_t next_id = 1;                       // guarded by mu
  std::int64_t clock_ms = 0;                       // strictly increasing receive times; guarded by mu

  // Gives the mailbox of the bearer token, or nullptr when there is no bearer header, the token is
  // unknown or the account belongs to the other provider. The caller must hold mu and keep it
  // while it uses the pointer. Adding other mailboxes does not move this one, as a std::map keeps
  // its elements in place.
  Mailbox* box_for(const httplib::Request& req, Provider provider) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return nullptr;
    std::string token = auth.substr(7);
    auto it = tokens.find(token);
    if (it == tokens.end() && signed_in) {
      // The first use of such a token creates the mailbox if needed and remembers the token, so
      // signed_in is not asked about it again. An empty box.email marks a mailbox that was just
      // created; an existing one keeps its provider and mail.
      if (auto owner = signed_in(token)) {
        std::string email = lower(owner->second);
        Mailbox& box = boxes[email];
        if (box.email.empty()) {
          box.provider = owner->first;
          box.email = email;
        }
        it = tokens.emplace(token, email).first;
      }
    }
    if (it == tokens.end()) return nullptr;
    auto box = boxes.find(it->second);
    return box == boxes.end() || box->second.provider != provider ? nullptr : &box->second;
  }

  std::string new_id(Provider provider) {
    char buf[32];
    // With next_id at 1 the digits are 18c0000000000001, sixteen in all, which is the Gmail id.
    // The Graph form puts the same digits between a prefix and an equals sign.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(0x18c0000000000000ULL + next_id++));
    return provider == Provider::Gmail ? std::string(buf) : "AAMkAGmail" + std::string(buf) + "=";
  }

  // Two messages within one millisecond, or a system clock that was set back, would share or
  // reverse their times; taking at least clock_ms + 1 prevents that. If the last time was 1000 and
  // the clock still says 1000, the result is 1001.
  std::int64_t now_ms() {
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    clock_ms = std::max<std::int64_t>(clock_ms + 1, real);
    return clock_ms;
  }

  // Stores the sender's copy and one copy in each recipient mailbox that exists; gives the sender copy's id.
  std::string deliver(Mailbox& sender, Mail mail) {
    // Taken once, so every copy of this message has the same time. The caller holds mu, and the
    // addresses in to and cc must be in lower case already, because they are looked up as keys.
    mail.date_ms = now_ms();
    std::set<std::string> seen;
    std::vector<std::string> all = mail.to;
    all.insert(all.end(), mail.cc.begin(), mail.cc.end());
    for (const auto& address : all) {
      // An address that stands in both To and Cc gets one copy.
      if (!seen.insert(address).second) continue;
      auto it = boxes.find(address);
      // An address without a mailbox is skipped in silence; the sender gets no bounce and no
      // error.
      if (it == boxes.end()) continue;
      Mail copy = mail;
      copy.id = new_id(it->second.provider);
      copy.thread_id = copy.id;
      // Labels are set afresh for each copy: a recipient starts with an unread message in the
      // inbox, while the sender's copy below is only SENT. An account that writes to itself gets
      // both, with the inbox copy stored first.
      copy.labels = {"INBOX", "UNREAD"};
      it->second.mails.push_back(std::move(copy));
    }
    Mail own = std::move(mail);
    own.id = new_id(sender.provider);
    own.thread_id = own.id;
    own.labels = {"SENT"};
    std::string id = own.id;
    sender.mails.push_back(std::move(own));
    return id;
  }

  // Ids are unique, so starting the search where the last one was found (a large mailbox is imported in
  // list order) finds the same message, just sooner.
  Mail* find(Mailbox& box, const std::string& id) {
    const std::size_t n = box.mails.size();
    for (std::size_t k = 0; k < n; ++k) {
      // Goes round the list once from the last hit: with five messages and last_found at 3 the
      // order is 3, 4, 0, 1, 2. In an empty mailbox the loop does not run, so there is no modulo
      // by zero. The pointer returned holds until mails next grows.
      const std::size_t i = (box.last_found + k) % n;
      if (box.mails[i].id != id) continue;
      box.last_found = i;
      return &box.mails[i];
    }
    return nullptr;
  }
};

void json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=UTF-8");
}

std::string gmail_error(int code, const std::string& message, const std::string& status) {
  return ojson{{"error", {{"code", code}, {"message", message}, {"status", status}}}}.dump();
}
std::string graph_error(const std::string& code, const std::string& message) {
  return ojson{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Sent when box_for gives nullptr, so a token of the other provider gets the same 401 as an
// unknown one. The Graph text below is used in the same way.
const std::string kUnauthorizedGmail = gmail_error(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
const std::string kUnauthorizedGraph = graph_error("InvalidAuthenticationToken", "Access token is empty or invalid.");

// Unlike address_list this keeps empty items, so "a,,b" gives three.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t c = text.find(',', pos);
    out.push_back(trim(text.substr(pos, c == std::string::npos ? std::string::npos : c - pos)));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return out;
}

// The pointers lead into box.mails, so they hold only while the caller keeps mu and adds nothing.
// Equal times keep their storage order, which matters for the two copies of a message that an
// account sent to itself.
std::vector<const Mail*> newest_first(const Mailbox& box) {
  std::vector<const Mail*> out;
  for (const auto& m : box.mails) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const Mail* a, const Mail* b) { return a->date_ms > b->date_ms; });
  return out;
}

// A Graph message body and headers as the MIME tree a receiving Gmail box serves: HTML gets a plain-text
// alternative, as Exchange sends it.
Part graph_to_part(const ojson& message, const std::string& from, const std::vector<std::string>& to) {
  Part root;
  root.headers.emplace_back("From", from);
  std::string to_line;
  for (const auto& a : to) to_line += (to_line.empty() ? "" : ", ") + a;
  root.headers.emplace_back("To", to_line);
  root.headers.emplace_back("Subject", message.value("subject", ""));
  root.headers.emplace_back("MIME-Version", "1.0");
  if (message.contains("internetMessageHeaders"))
    for (const auto& h : message["internetMessageHeaders"]) root.headers.emplace_back(h.value("name", ""), h.value("value", ""));
  // Any content type but html is treated as plain text, and a missing body as an empty text.
  std::string type = message.contains("body") ? lower(message["body"].value("contentType", "text")) : "text";
  std::string content = message.contains("body") ? message["body"].value("content", "") : "";
  Part text;
  text.mime = "text/plain";
  text.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  text.data = type == "html" ? strip_tags(content) : content;
  std::vector<Part> parts;
  if (type == "html") {
    Part html;
    html.mime = "text/html";
    html.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    html.data = content;
    Part alt;
    alt.mime = "multipart/alternative";
    alt.headers.emplace_back("Content-Type", "multipart/alternative; boundary=\"exch\"");
    // MIME lists alternatives from the plainest to the richest, so text comes before html. The
    // boundary names appear in the headers only: this tree is built directly and not split out of
    // a text.
    alt.parts = {text, html};
    parts.push_back(alt);
  } else {
    parts.push_back(text);
  }
  if (message.contains("attachments")) {
    for (const auto& a : message["attachments"]) {
      Part att;
      att.mime = a.value("contentType", "application/octet-stream");
      att.filename = a.value("name", "");
      // Content that is not valid base64 gives an empty attachment, and the message is still sent.
      att.data = b64_decode(a.value("contentBytes", "")).value_or("");
      att.headers.emplace_back("Content-Type", att.mime);
      parts.push_back(att);
    }
  }
  // parts[0] is the body, so a single entry means there are no attachments. It is then merged into
  // the root and not wrapped: HTML gives a multipart/alternative root, plain text a leaf. With
  // attachments, a multipart/mixed root holds the body and all of them.
  if (parts.size() == 1) {
    Part only = parts[0];
    root.mime = only.mime;
    root.parts = only.parts;
    root.data = only.data;
    for (const auto& h : only.headers) root.headers.push_back(h);
  } else {
    root.mime = "multipart/mixed";
    root.headers.emplace_back("Content-Type", "multipart/mixed; boundary=\"mixed\"");
    root.parts = parts;
  }
  return root;
}

}  // namespace

// The handlers share ownership of one MailState, so it lives as long as any of them does, and each
// call of this function starts with empty mailboxes. signed_in is stored before the first route
// exists and is not changed afterwards, so it needs no lock.
void install_mail_routes(httplib::Server& server, TokenOwner signed_in) {
  auto state = std::make_shared<MailState>();
  state->signed_in = std::move(signed_in);
  const std::string gmail = "/mail/gmail/v1/users/me";
  const std::string graph = "/mail/v1.0/me";

  // ---- control ----
  server.Post("/mail/_accounts", [state](const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object. body
    // is not const, so operator[] on a missing key adds a null that fails the is_string test
    // below.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["email"].is_string() || !body["token"].is_string() || !body["provider"].is_string())
      return json(res, 400, R"({"error":"provider, email and token are required"})");
    std::string provider = body["provider"];
    if (provider != "gmail" && provider != "outlook") return json(res, 400, R"({"error":"unknown provider"})");
    std::lock_guard lock(state->mu);
    std::string email = lower(body["email"].get<std::string>());
    // Registering an address again keeps its mail and adds a further token; the earlier tokens
    // still lead to the same mailbox.
    Mailbox& box = state->boxes[email];
    box.provider = provider == "gmail" ? Provider::Gmail : Provider::Outlook;
    box.email = email;
    state->tokens[body["token"]] = email;
    json(res, 200, "{}");
  });
  server.Get("/mail/_mailbox", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    auto it = state->boxes.find(lower(req.get_param_value("email")));
    if (it == state->boxes.end()) return json(res, 404, R"({"error":"no such mailbox"})");
    ojson out = ojson::array();
    // Messages come in the order they were stored, with undecoded header values and the raw text,
    // which the Gmail and Graph routes do not give out.
    for (const auto& m : it->second.mails) {
      ojson headers = ojson::array();
      for (const auto& [k, v] : m.root.headers) headers.push_back({{"name", k}, {"value", v}});
      ojson labels = ojson::array();
      for (const auto& l : m.labels) labels.push_back(l);
      out.push_back({{"id", m.id}, {"from", m.from}, {"to", m.to}, {"subject", decode_words(m.subject)}, {"labels", labels},
                     {"categories", m.categories}, {"headers", headers}, {"raw", m.raw}});
    }
    json(res, 200, out.dump());
  });

  // ---- Gmail ----
  server.Get(gmail + "/profile", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    json(res, 200, ojson{{"emailAddress", box->email}, {"messagesTotal", box->mails.size()}}.dump());
  });
  server.Post(gmail + "/messages/send", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["raw"].is_string())
      return json(res, 400, gmail_error(400, "'raw' RFC822 payload message string or uploading message via /upload/* URL required", "INVALID_ARGUMENT"));
    // The message is decoded, measured and parsed before the lock is taken and the token is
    // checked, so a malformed one gets a 400 even from an unknown caller.
    auto raw = b64_decode(body["raw"].get<std::string>());
    if (!raw) return json(res, 400, gmail_error(400, "Invalid value for ByteString", "INVALID_ARGUMENT"));
    auto lines = split_lines(*raw);
    for (const auto& line : lines)
      if (line.size() > kMaxLine) return json(res, 400, gmail_error(400, "Invalid raw message: line longer than 998 octets", "INVALID_ARGUMENT"));
    auto root = parse_entity(lines, 0, lines.size(), 0);
    if (!root) return json(res, 400, gmail_error(400, "Invalid raw message", "INVALID_ARGUMENT"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    Mail mail;
    mail.from = bare_address(header_of(root->headers, "From"));
    // Gmail sends only as the account itself.
    if (mail.from != box->email) return json(res, 400, gmail_error(400, "Invalid From header", "INVALID_ARGUMENT"));
    mail.to = address_list(header_of(root->headers, "To"));
    mail.cc = address_list(header_of(root->headers, "Cc"));
    auto bcc = address_list(header_of(root->headers, "Bcc"));
    if (mail.to.empty() && mail.cc.empty() && bcc.empty())
      return json(res, 400, gmail_error(400, "Invalid To header", "INVALID_ARGUMENT"));
    mail.subject = header_of(root->headers, "Subject");
    // Bcc is delivered, never shown.
    std::vector<Header> shown;
    // The Gmail and Graph renderings read root.headers, so the line is taken out there, for the
    // sender's copy as well as the recipients'.
    for (const auto& h : root->headers)
      if (lower(h.first) != "bcc") shown.push_back(h);
    root->headers = shown;
    mail.root = std::move(*root);
    mail.raw = *raw;
    // The copy has to be made before the next line moves mail away.
    Mail for_bcc = mail;
    std::string id = state->deliver(*box, std::move(mail));
    if (!bcc.empty()) {
      for_bcc.to = bcc;
      for_bcc.cc.clear();
      // deliver stores a sender copy each time. This one goes into a mailbox that is thrown away,
      // so the real one shows a single sent message. Setting for_bcc.to steers the delivery, while
      // the headers still show the original To line.
      Mailbox scratch{box->provider, box->email, {}, {}, {}};
      state->deliver(scratch, std::move(for_bcc));
    }
    json(res, 200, ojson{{"id", id}, {"threadId", id}, {"labelIds", {"SENT"}}}.dump());
  });
  server.Get(gmail + "/messages", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    auto terms = parse_q(req.get_param_value("q"));
    if (!terms) return json(res, 400, gmail_error(400, "Invalid query", "INVALID_ARGUMENT"));
    bool spam_trash = req.get_param_value("includeSpamTrash") == "true" || names_spam_or_trash(*terms);
    std::size_t max = 100, offset = 0;
    // The leading 0 turns an empty parameter into 0, where std::stoul would throw on an empty
    // string, and the clamp then makes it 1. A request for 1000 gets 500.
    if (req.has_param("maxResults")) max = std::clamp<std::size_t>(std::stoul("0" + req.get_param_value("maxResults")), 1, 500);
    if (req.has_param("pageToken")) offset = std::stoul("0" + req.get_param_value("pageToken"));
    std::vector<const Mail*> hits;
    for (const Mail* m : newest_first(*box)) {
      if (!spam_trash && (m->labels.count("SPAM") || m->labels.count("TRASH"))) continue;
      // An empty query has no terms, and all_of over nothing is true, so it lists every message
      // that the test above let through.
      if (std::all_of(terms->begin(), terms->end(), [&](const QTerm& t) { return term_matches(t, *m); })) hits.push_back(m);
    }
    ojson out = {{"resultSizeEstimate", hits.size()}};
    if (offset < hits.size()) {
      ojson refs = ojson::array();
      for (std::size_t i = offset; i < std::min(hits.size(), offset + max); ++i) refs.push_back({{"id", hits[i]->id}, {"threadId", hits[i]->thread_id}});
      out["messages"] = refs;
    }
    // The page token is simply the next offset. With 250 hits and pages of 100 the tokens are 100
    // and 200, and the third page has none. An offset past the end gives an answer without the
    // messages key.
    if (offset + max < hits.size()) out["nextPageToken"] = std::to_string(offset + max);
    json(res, 200, out.dump());
  });
  server.Get(gmail + R"(/messages/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, gmail_error(404, "Requested entity was not found.", "NOT_FOUND"));
    std::string format = req.has_param("format") ? req.get_param_value("format") : "full";
    if (format != "full" && format != "metadata") return json(res, 400, gmail_error(400, "Unsupported format", "INVALID_ARGUMENT"));
    std::vector<std::string> wanted;
    // The parameter may be repeated, once for each header name.
    for (std::size_t i = 0; i < req.get_param_value_count("metadataHeaders"); ++i) wanted.push_back(req.get_param_value("metadataHeaders", i));
    json(res, 200, gmail_message(*m, format, wanted).dump());
  });
  server.Post(gmail + R"(/messages/([^/]+)/modify)", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return json(res, 400, gmail_error(400, "Invalid JSON payload", "INVALID_ARGUMENT"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, gmail_error(404, "Requested entity was not found.", "NOT_FOUND"));
    // Labels are added before others are removed, so one named in both lists ends up gone. Adding
    // a label that is there already changes nothing, as labels is a set.
    for (const auto& l : body.value("addLabelIds", nlohmann::json::array())) m->labels.insert(l.get<std::string>());
    for (const auto& l : body.value("removeLabelIds", nlohmann::json::array())) m->labels.erase(l.get<std::string>());
    json(res, 200, gmail_message(*m, "metadata", {"Subject"}).dump());
  });
  server.Post(gmail + R"(/messages/([^/]+)/trash)", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, gmail_error(404, "Requested entity was not found.", "NOT_FOUND"));
    // Only INBOX goes; UNREAD, STARRED and the rest stay. From now on the list route hides the
    // message unless the request asks for trash.
    m->labels.erase("INBOX");
    m->labels.insert("TRASH");
    json(res, 200, gmail_message(*m, "metadata", {"Subject"}).dump());
  });
  server.Get(gmail + "/labels", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    ojson labels = ojson::array();
    // These labels are fixed and not stored in the mailbox. The patch and delete routes look only
    // in box->labels, so they answer 404 for them.
    for (const char* system : {"INBOX", "SENT", "SPAM", "TRASH", "STARRED", "UNREAD", "DRAFT"})
      labels.push_back({{"id", system}, {"name", system}, {"type", "system"}});
    for (const auto& l : box->labels) labels.push_back(l);
    json(res, 200, ojson{{"labels", labels}}.dump());
  });
  server.Post(gmail + "/labels", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["name"].is_string() || body["name"].get<std::string>().empty())
      return json(res, 400, gmail_error(400, "Invalid label name", "INVALID_ARGUMENT"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    // Names are compared without case, so "Work" and "work" conflict.
    for (const auto& l : box->labels)
      if (lower(l["name"].get<std::string>()) == lower(body["name"].get<std::string>()))
        return json(res, 409, gmail_error(409, "Label name exists or conflicts", "ALREADY_EXISTS"));
    ojson label = {{"id", "Label_" + std::to_string(state->next_id++)}, {"name", body["name"]}, {"type", "user"}};
    // Optional settings are copied as sent and left out when absent, so the answer shows only what
    // the client set.
    for (const char* k : {"labelListVisibility", "messageListVisibility", "color"})
      if (body.contains(k)) label[k] = body[k];
    box->labels.push_back(label);
    json(res, 200, label.dump());
  });
  server.Patch(gmail + R"(/labels/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object()) return json(res, 400, gmail_error(400, "Invalid JSON payload", "INVALID_ARGUMENT"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    for (auto& l : box->labels) {
      if (l["id"] != req.matches[1].str()) continue;
      // Only these two keys can be changed; the id and type stay, whatever the body says.
      for (const char* k : {"name", "color"})
        if (body.contains(k)) l[k] = body[k];
      return json(res, 200, l.dump());
    }
    json(res, 404, gmail_error(404, "Requested entity was not found.", "NOT_FOUND"));
  });
  server.Delete(gmail + R"(/labels/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Gmail);
    if (!box) return json(res, 401, kUnauthorizedGmail);
    auto before = box->labels.size();
    std::erase_if(box->labels, [&](const ojson& l) { return l["id"] == req.matches[1].str(); });
    // An unchanged size means that no label had this id.
    if (before == box->labels.size()) return json(res, 404, gmail_error(404, "Requested entity was not found.", "NOT_FOUND"));
    res.status = 204;
  });

  // ---- Graph ----
  server.Get(graph, [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    json(res, 200, ojson{{"mail", box->email}, {"userPrincipalName", box->email}}.dump());
  });
  server.Post(graph + "/sendMail", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["message"].is_object())
      return json(res, 400, graph_error("ErrorInvalidRequest", "The message is missing."));
    const auto& message = body["message"];
    // Graph accepts only custom headers whose names begin with x-. One bad name refuses the whole
    // message before anything is stored.
    if (message.contains("internetMessageHeaders")) {
      for (const auto& h : message["internetMessageHeaders"]) {
        std::string name = h.value("name", "");
        if (lower(name).rfind("x-", 0) != 0)
          return json(res, 400, graph_error("InvalidInternetMessageHeader", "The internet message header name '" + name + "' should start with 'x-' or 'X-'."));
      }
    }
    // A missing list gives an empty vector. Addresses are put in lower case because deliver looks
    // them up as mailbox keys.
    auto addresses = [&](const char* key) {
      std::vector<std::string> out;
      if (message.contains(key))
        for (const auto& r : message[key]) out.push_back(lower(r["emailAddress"].value("address", "")));
      return out;
    };
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    Mail mail;
    // The sender is the account behind the token; a from field in the message is not read.
    mail.from = box->email;
    mail.to = addresses("toRecipients");
    mail.cc = addresses("ccRecipients");
    auto bcc = addresses("bccRecipients");
    if (mail.to.empty() && mail.cc.empty() && bcc.empty())
      return json(res, 400, graph_error("ErrorInvalidRecipients", "At least one recipient is not valid."));
    mail.subject = message.value("subject", "");
    // The bcc list is not passed on, so here, unlike in the Gmail route, there is no header to
    // take out afterwards.
    mail.root = graph_to_part(message, box->email, mail.to);
    Mail for_bcc = mail;
    state->deliver(*box, std::move(mail));
    if (!bcc.empty()) {
      for_bcc.to = bcc;
      for_bcc.cc.clear();
      // As in the Gmail route, the second sender copy goes into a mailbox that is dropped at the
      // end of this block.
      Mailbox scratch{box->provider, box->email, {}, {}, {}};
      state->deliver(scratch, std::move(for_bcc));
    }
    // Accepted with an empty body, so the client does not learn the id of the sent message.
    res.status = 202;
  });
  // Shared by the two list routes. An empty folder means the whole mailbox except deleted items. A
  // name must be in the lower-case form that graph_folder returns, and an unknown one gives an
  // empty list. Errors in the query are answered before the token is checked.
  auto graph_list = [state](const httplib::Request& req, httplib::Response& res, const std::string& folder) {
    bool has_search = req.has_param("$search"), has_filter = req.has_param("$filter"), has_order = req.has_param("$orderby");
    if (has_search && (has_filter || has_order))
      return json(res, 400, graph_error("BadRequest", "Query option '$search' cannot be combined with '$filter' or '$orderby'."));
    std::optional<std::function<bool(const Mail&)>> pred;
    if (has_filter) {
      std::string filter = req.get_param_value("$filter");
      if (has_order) {
        std::string order = req.get_param_value("$orderby");
        // Cuts off the direction: "receivedDateTime desc" gives receivedDateTime. The filter has
        // to start with that property, so "isRead eq false" alone is refused with this order,
        // while a filter that begins with receivedDateTime and adds isRead after it passes. The
        // list itself comes from newest_first.
        std::string property = order.substr(0, order.find(' '));
        if (trim(filter).rfind(property, 0) != 0)
          return json(res, 400, graph_error("InefficientFilter", "The restriction or sort order is too complex for this operation."));
      }
      pred = FilterParser(filter).parse();
      if (!pred) return json(res, 400, graph_error("BadRequest", "Invalid filter clause"));
    }
    std::size_t top = 10, skip = 0;
    if (req.has_param("$top")) top = std::clamp<std::size_t>(std::stoul("0" + req.get_param_value("$top")), 1, 1000);
    if (req.has_param("$skip")) skip = std::stoul("0" + req.get_param_value("$skip"));
    std::vector<std::string> select;
    if (req.has_param("$select")) select = split_commas(req.get_param_value("$select"));
    bool prefer_text = req.get_header_value("Prefer").find("outlook.body-content-type=\"text\"") != std::string::npos;
    std::string search;
    if (has_search) {
      search = req.get_param_value("$search");
      // One pair of enclosing double quotes is taken off before comparing. The size test keeps a
      // lone quote from being counted as both ends.
      if (search.size() >= 2 && search.front() == '"' && search.back() == '"') search = search.substr(1, search.size() - 2);
    }
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    std::vector<const Mail*> hits;
    for (const Mail* m : newest_first(*box)) {
      if (!folder.empty() && graph_folder(*m) != folder) continue;
      if (folder.empty() && m->labels.count("TRASH")) continue;
      if (pred && !(*pred)(*m)) continue;
      if (has_search && !icontains(decode_words(m->subject), search) && !icontains(snippet_of(*m), search)) continue;
      hits.push_back(m);
    }
    ojson value = ojson::array();
    for (std::size_t i = skip; i < std::min(hits.size(), skip + top); ++i) value.push_back(graph_message(*hits[i], select, prefer_text));
    ojson body = {{"value", value}};
    if (skip + top < hits.size()) {
      std::string target = req.target;
      std::string base = target.substr(0, target.find('?'));
      std::string rest = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
      std::string kept;
      std::size_t pos = 0;
      // Walks the raw query item by item and drops only $skip, in its plain or percent-encoded
      // spelling, so the other options go into the link exactly as the client encoded them.
      while (pos <= rest.size() && !rest.empty()) {
        std::size_t amp = rest.find('&', pos);
        std::string item = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!item.empty() && item.rfind("$skip=", 0) != 0 && item.rfind("%24skip=", 0) != 0) kept += (kept.empty() ? "" : "&") + item;
        if (amp == std::string::npos) break;
        pos = amp + 1;
      }
      kept += (kept.empty() ? "" : "&") + std::string("$skip=") + std::to_string(skip + top);
      // With five hits, $top=2 and $skip=2 the link carries $skip=4, and the page there has no
      // link. The Host header makes it point to the address that the client itself used.
      body["@odata.nextLink"] = "http://" + req.get_header_value("Host") + base + "?" + kept;
    }
    json(res, 200, body.dump());
  };
  server.Get(graph + "/messages", [graph_list](const httplib::Request& req, httplib::Response& res) { graph_list(req, res, ""); });
  server.Get(graph + R"(/mailFolders/([^/]+)/messages)", [graph_list](const httplib::Request& req, httplib::Response& res) {
    graph_list(req, res, lower(req.matches[1]));
  });
  server.Get(graph + R"(/messages/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, graph_error("ErrorItemNotFound", "The specified object was not found in the store."));
    std::vector<std::string> select;
    if (req.has_param("$select")) select = split_commas(req.get_param_value("$select"));
    json(res, 200, graph_message(*m, select, false).dump());
  });
  server.Patch(graph + R"(/messages/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return json(res, 400, graph_error("BadRequest", "Invalid JSON"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, graph_error("ErrorItemNotFound", "The specified object was not found in the store."));
    if (body.contains("categories")) {
      // The list is replaced, not added to. A key that is absent from the body leaves its field
      // alone.
      m->categories.clear();
      for (const auto& c : body["categories"]) m->categories.push_back(c.get<std::string>());
    }
    if (body.contains("isRead")) {
      if (body["isRead"].get<bool>()) m->labels.erase("UNREAD");
      else m->labels.insert("UNREAD");
    }
    // Any status other than flagged clears the flag, and so does a flag object without a status.
    if (body.contains("flag")) m->flagged = body["flag"].value("flagStatus", "") == "flagged";
    json(res, 200, graph_message(*m, {}, false).dump());
  });
  server.Post(graph + R"(/messages/([^/]+)/move)", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["destinationId"].is_string()) return json(res, 400, graph_error("BadRequest", "destinationId is required"));
    std::string dest = lower(body["destinationId"]);
    // Only these four can be targets; any other name, sentitems and drafts included, gets a 400.
    static const std::map<std::string, std::string> kFolders = {
        {"deleteditems", "TRASH"}, {"junkemail", "SPAM"}, {"archive", "ARCHIVE"}, {"inbox", "INBOX"}};
    auto folder = kFolders.find(dest);
    if (folder == kFolders.end()) return json(res, 400, graph_error("ErrorInvalidIdMalformed", "Id is malformed."));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    Mail* m = state->find(*box, req.matches[1]);
    if (!m) return json(res, 404, graph_error("ErrorItemNotFound", "The specified object was not found in the store."));
    // The old folder label has to go, because graph_folder tests TRASH and SPAM first and would
    // leave a message moved to the inbox in its old folder. UNREAD is not touched, so moving does
    // not mark a message as read.
    for (const char* l : {"TRASH", "SPAM", "ARCHIVE", "INBOX"}) m->labels.erase(l);
    m->labels.insert(folder->second);
    json(res, 201, graph_message(*m, {}, false).dump());
  });
  server.Get(graph + "/outlook/masterCategories", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    ojson value = ojson::array();
    for (const auto& c : box->categories) value.push_back(c);
    json(res, 200, ojson{{"value", value}}.dump());
  });
  server.Post(graph + "/outlook/masterCategories", [state](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body["displayName"].is_string()) return json(res, 400, graph_error("BadRequest", "displayName is required"));
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    for (const auto& c : box->categories)
      if (lower(c["displayName"].get<std::string>()) == lower(body["displayName"].get<std::string>()))
        return json(res, 409, graph_error("ErrorDuplicateCategory", "A category with this name already exists."));
    // The id has a space and a slash in it, as in "cat-7 /x", so a client must percent-encode it
    // when it builds the path for the delete route.
    ojson category = {{"id", "cat-" + std::to_string(state->next_id++) + " /x"}, {"displayName", body["displayName"]},
                      {"color", body.value("color", "none")}};
    box->categories.push_back(category);
    json(res, 201, category.dump());
  });
  server.Delete(graph + R"(/outlook/masterCategories/(.+))", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    Mailbox* box = state->box_for(req, Provider::Outlook);
    if (!box) return json(res, 401, kUnauthorizedGraph);
    auto before = box->categories.size();
    // The path is decoded before it is matched, so the id arrives with its space and slash. The
    // pattern therefore takes (.+), where [^/]+ would not match.
    std::erase_if(box->categories, [&](const ojson& c) { return c["id"] == req.matches[1].str(); });
    if (before == box->categories.size()) return json(res, 404, graph_error("ErrorItemNotFound", "The specified object was not found in the store."));
    res.status = 204;
  });
}

}  // namespace dorv::fakes
