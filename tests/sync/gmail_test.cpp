/*
 * Checks how a Gmail message resource becomes a stored mail, without any HTTP. Small builders put
 * together JSON as the API would answer it, parse() turns it into a record, and tables compare the
 * row fields and body text derived from that record. One test stores the same message twice in an
 * in-memory database to fix what a repeated import may change. The others cover which JSON is
 * refused, how history records are read, and how ids and tokens are encoded into request paths.
 */
#include "sync/gmail.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/db_state.h"
#include "fakes/fake_providers.h"

namespace dorv::sync {
namespace {

using nlohmann::json;
using fakes::base64url_encode;

// Both inner lists are pairs that begin with a string, so nlohmann/json builds an object from them
// and not an array.
json header(const std::string& name, const std::string& value) { return {{"name", name}, {"value", value}}; }

// Without data the part gets a body of size 0 and no data member, as a container part has. A null
// parts argument leaves the member out altogether, which makes a single part.
json part(const std::string& mime, const std::string& data_b64, json parts = nullptr) {
  json p = {{"partId", "0"}, {"mimeType", mime}, {"filename", ""}, {"headers", json::array()}};
  // The size given here is the length of the encoded text, not of the decoded one.
  p["body"] = data_b64.empty() ? json{{"size", 0}} : json{{"size", data_b64.size()}, {"data", data_b64}};
  if (!parts.is_null()) p["parts"] = parts;
  return p;
}

// A message resource as GET messages/{id}?format=full answers it.
json message(json headers, json payload_parts, std::string payload_mime = "multipart/alternative") {
  // The message headers belong on the outermost part, so they replace the empty list that part()
  // put there.
  json payload = part(payload_mime, "", payload_parts);
  payload["headers"] = headers;
  return {{"id", "18c0ffee"},
          {"threadId", "18c0ffee"},
          {"labelIds", {"INBOX", "UNREAD"}},
          {"snippet", "Hi there"},
          {"sizeEstimate", 1234},
          {"historyId", "998877"},
          {"internalDate", "1705314600000"},
          {"payload", payload}};
}

// A failed parse is reported but does not stop the test. The caller goes on with an empty message,
// so the other rows of a table still run.
GmailFullMessage parse(const json& j) {
  auto m = parse_gmail_full_message(j.dump());
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
  return m.ok() ? m.value() : GmailFullMessage{};
}

TEST(GmailImport, FromHeaderForms) {
  struct Case {
    std::string value, name, address;
  };
  const Case cases[] = {
      {"\"Ann Lee\" <ann@x.test>", "Ann Lee", "ann@x.test"},
      {"ann@x.test", "", "ann@x.test"},
      {"  ann@x.test \r\n", "", "ann@x.test"},
      {"Ann <ann@x.test> ", "Ann", "ann@x.test>"},  // ">" goes before white space is trimmed
      {"\xc2\xa0\"Ann\"\xe2\x80\x83<ann@x.test>>", "Ann", "ann@x.test"},
      {"<ann@x.test>", "", "ann@x.test"},
      {"A <b <c@x.test>", "A", "b <c@x.test"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [name, address] = parse_from_header(c.value);
    EXPECT_EQ(name, c.name) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
}

TEST(GmailImport, RowFieldsTable) {
  // The line break at the end is deliberate: a text/plain body is kept as sent, without trimming.
  std::string plain = base64url_encode("plain body\n");
  std::string html = base64url_encode("<p>Html &amp; body</p>");
  json alt = json::array({part("text/plain; charset=UTF-8", plain), part("text/html", html)});

  struct Case {
    const char* what;
    json msg;
    NewMessage row;
    std::string body;
  };
  // The row expected from an unchanged message. The last two values are is_read, false because the
  // labels hold UNREAD, and is_secure, false because there is no share header.
  NewMessage base{"18c0ffee", "gmail", "ann@x.test", "Ann", "Subj", "Hi there", 1705314600000, false, false};
  // Works on a copy of base, so each case states only the fields in which it differs.
  auto with = [&](auto change) {
    NewMessage r = base;
    change(r);
    return r;
  };
  json headers = json::array({header("From", "\"Ann\" <ann@x.test>"), header("Subject", "Subj")});
  // Header names are matched in any case. The third header also marks the message as secure,
  // whatever its value.
  json caps = json::array({header("FROM", "Ann <ann@x.test>"), header("subject", "Subj"), header("X-DORV-UUID", "u1")});

  json no_labels = message(headers, alt);
  no_labels.erase("labelIds");
  json lower_unread = message(headers, alt);
  // Label names, unlike header names, are compared exactly, so this message counts as read.
  lower_unread["labelIds"] = {"unread"};
  json no_payload = message(headers, alt);
  no_payload.erase("payload");
  // With payload and date both gone, sender, subject and body are empty and the date is 0. The
  // snippet and the labels sit outside the payload and still count.
  no_payload.erase("internalDate");
  json letters_date = message(headers, alt);
  letters_date["internalDate"] = "17053x";
  json plus_date = message(headers, alt);
  plus_date["internalDate"] = "+42";
  json huge_date = message(headers, alt);
  // This is 2^64 - 1. It fits an unsigned 64-bit number but not a signed one, so the date is
  // capped at 9223372036854775807.
  huge_date["internalDate"] = "18446744073709551615";
  json over_date = message(headers, alt);
  // One more than the value above no longer fits 64 bits. It counts as unreadable, like letters
  // do, and gives 0 instead of the cap.
  over_date["internalDate"] = "18446744073709551616";
  json nested_share = message(headers, json::array({part("text/plain", plain)}));
  // Only the headers of the outermost part decide whether a message is secure, so a forwarded or
  // attached part cannot set the flag.
  nested_share["payload"]["parts"][0]["headers"] = json::array({header("x-dorv-uuid", "u2")});
  json html_only = message(headers, json::array({part("text/html", html)}));
  json single = message(headers, nullptr, "text/plain");
  // The data sits on the payload itself, as in a message without parts. The size of 3 contradicts
  // the 11 bytes of data, and the full text is still expected, so size does not cut the body.
  single["payload"]["body"] = {{"size", 3}, {"data", plain}};
  // Data with "=" padding is refused by the decoder. The text part then counts as unusable and the
  // HTML part takes its place.
  json padded_plain = message(headers, json::array({part("text/plain", base64url_encode("ab") + "="), part("text/html", html)}));
  // The same padding on the only HTML part leaves nothing to fall back on, so the body is empty.
  json padded_html = message(headers, json::array({part("text/html", base64url_encode("<b>x</b>") + "=")}));
  // Only the first text/plain part is tried. The second one is readable, but there is no HTML
  // part, so the result is empty.
  json first_fails = message(headers, json::array({part("text/plain", "!!"), part("text/plain", plain)}));
  // The byte 0xFF occurs nowhere in valid UTF-8. The base64 decodes, but the text is refused and
  // HTML is used.
  json not_utf8 = message(headers, json::array({part("text/plain", base64url_encode("\xff")), part("text/html", html)}));
  // The text lies two containers below the payload, so the search for a body has to descend
  // through nested parts.
  json deep = message(headers, json::array({part("multipart/mixed", "", json::array({part("multipart/alternative", "",
                                                                                          alt)}))}));

  const Case cases[] = {
      {"multipart/alternative stores text/plain", message(headers, alt), base, "plain body\n"},
      {"header names in other capitals", message(caps, alt), with([](auto& r) { r.is_secure = true; }), "plain body\n"},
      {"no labelIds is read", no_labels, with([](auto& r) { r.is_read = true; }), "plain body\n"},
      {"lower-case unread is read", lower_unread, with([](auto& r) { r.is_read = true; }), "plain body\n"},
      {"no payload", no_payload,
       with([](auto& r) { r.from_email = r.from_name = r.subject = ""; r.date = 0; }), ""},
      {"letters in internalDate", letters_date, with([](auto& r) { r.date = 0; }), "plain body\n"},
      {"leading plus in internalDate", plus_date, with([](auto& r) { r.date = 42; }), "plain body\n"},
      {"internalDate beyond the signed range saturates", huge_date,
       with([](auto& r) { r.date = std::numeric_limits<std::int64_t>::max(); }), "plain body\n"},
      {"internalDate beyond 64 bits", over_date, with([](auto& r) { r.date = 0; }), "plain body\n"},
      {"share header on a nested part only", nested_share, base, "plain body\n"},
      {"HTML only", html_only, base, "Html & body"},
      {"single-part payload", single, base, "plain body\n"},
      {"padded text/plain falls to HTML", padded_plain, base, "Html & body"},
      {"padded HTML gives no body", padded_html, base, ""},
      {"first text/plain fails: second not tried", first_fails, base, ""},
      {"non-UTF-8 text/plain falls to HTML", not_utf8, base, "Html & body"},
      {"nested alternative", deep, base, "plain body\n"},
  };
  auto db = db::DbState(db::open_in_memory_database().value());
  for (const auto& c : cases) {
    GmailFullMessage m = parse(c.msg);
    // The whole row is compared at once, so a case also proves that the fields it does not mention
    // kept their base values.
    EXPECT_EQ(gmail_new_message(m), c.row) << c.what;
    EXPECT_EQ(gmail_body_text(m), c.body) << c.what;
  }
}

TEST(GmailImport, StoreTwiceKeepsRowRewritesBodyAndAnswersBothTimes) {
  db::DbState db(db::open_in_memory_database().value());
  json j = message(json::array({header("From", "a@x.test"), header("Subject", "First")}),
                   json::array({part("text/plain", base64url_encode("v1"))}));
  auto first = store_gmail_message(db, parse(j));
  ASSERT_TRUE(first.ok());
  // Index 1 is the Subject header, by its place in the list built above. The id stays the same,
  // which makes the second store a repeat of the first.
  j["payload"]["headers"][1]["value"] = "Second";
  j["payload"]["parts"][0]["body"]["data"] = base64url_encode("version two");
  auto second = store_gmail_message(db, parse(j));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->subject, "Second");  // the record, not the stored row

  auto guard = db.lock();
  auto stmt = guard->connection()
                  .prepare("SELECT m.subject, b.body_text, m.body_size_bytes FROM messages m "
                           "JOIN message_bodies b ON b.message_id = m.id")
                  .value();
  ASSERT_TRUE(stmt.step().value());
  // The stored row keeps its first subject, while the body and its size follow the second import:
  // "version two" has 11 bytes, where "v1" had 2.
  EXPECT_EQ(stmt.get_text(0).value(), "First");
  EXPECT_EQ(stmt.get_text(1).value(), "version two");
  EXPECT_EQ(stmt.get_int(2).value(), 11);
  // No second row: the repeated id did not add another message or another body.
  EXPECT_FALSE(stmt.step().value());
}

TEST(GmailRecords, StrictReading) {
  EXPECT_EQ(parse_gmail_full_message(R"({"threadId":"t"})").error(), "missing field `id`");
  // Many JSON readers silently keep one of two equal members. Here the message is refused, as it
  // would be unclear which id it has.
  EXPECT_EQ(parse_gmail_full_message(R"({"id":"a","id":"b"})").error(), "duplicate member `id`");
  EXPECT_FALSE(parse_gmail_full_message(R"({"id":5})").ok());
  EXPECT_FALSE(parse_gmail_full_message(R"({"id":"a","payload":{"body":{"size":-1}}})").ok());
  EXPECT_FALSE(parse_gmail_full_message(R"({"id":"a","payload":{"headers":[{"name":"From"}]}})").ok());
  // Null in an optional member counts as absent, and unknown members are skipped. Only wrong types
  // and missing required members are errors.
  EXPECT_TRUE(parse_gmail_full_message(R"({"id":"a","payload":null,"snippet":null,"extra":[1,2]})").ok());
  EXPECT_FALSE(parse_gmail_full_message(R"({"id":"a"} trailing)").ok());

  // Builds 200 parts nested in each other. The JSON is well formed, so the refusal can only come
  // from its depth, which keeps a message from driving the reader into unbounded recursion.
  std::string deep = R"({"id":"a","payload":)";
  for (int i = 0; i < 200; ++i) deep += R"({"parts":[)";
  deep += "{}";
  for (int i = 0; i < 200; ++i) deep += "]}";
  deep += "}";
  EXPECT_FALSE(parse_gmail_full_message(deep).ok());

  platform::HttpResponse bad{.status = 200, .body = "{"};
  // A result of 0 from rfind with start 0 means that the text begins with this prefix. The JSON
  // reader's own wording after it is left open.
  EXPECT_EQ(fetch_gmail_message(bad).error().rfind("error decoding response body: ", 0), 0u);
}

TEST(GmailRecords, HistoryRecords) {
  // Null is a valid answer meaning no history, so the call succeeds with an empty optional. An
  // object in the same place is an error.
  EXPECT_FALSE(parse_gmail_history_record(json(nullptr)).value().has_value());
  EXPECT_FALSE(parse_gmail_history_record(json::object()).ok());
  EXPECT_FALSE(parse_gmail_history_record(json::array({{{"messagesAdded", {{{"nomessage", 1}}}}}})).ok());
  auto page = parse_gmail_history_response(
      R"({"history":[{"id":"5","messagesAdded":[{"message":{"id":"m1","threadId":"t"}}],
          "labelsRemoved":[{"message":{"id":"m2"},"labelIds":["UNREAD"]}]}],"historyId":"9"})");
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->history->size(), 1u);
  EXPECT_EQ((*page->history)[0].messages_added->at(0).id, "m1");
  EXPECT_EQ((*page->history)[0].labels_removed->at(0).label_ids, std::vector<std::string>{"UNREAD"});
  // A kind of change that the record does not name stays unset, which differs from a list that is
  // present but empty.
  EXPECT_FALSE((*page->history)[0].messages_deleted.has_value());
  // The page has its own history id, 9, separate from the id 5 of the record inside it.
  EXPECT_EQ(page->history_id, "9");
  EXPECT_FALSE(page->next_page_token.has_value());
}

TEST(GmailRecords, PathsArePercentEncoded) {
  EXPECT_EQ(gmail_message_path("18c0ffee"), "/gmail/v1/users/me/messages/18c0ffee?format=full");
  // A space becomes %20 and not a plus sign, which in a path would stand for itself.
  EXPECT_EQ(gmail_message_path("a/b?c#d e"), "/gmail/v1/users/me/messages/a%2Fb%3Fc%23d%20e?format=full");
  EXPECT_EQ(gmail_list_path(std::nullopt), "/gmail/v1/users/me/messages?maxResults=100");
  EXPECT_EQ(gmail_list_path("09876_ab-C"), "/gmail/v1/users/me/messages?maxResults=100&pageToken=09876_ab-C");
  // With "&" and "=" encoded, the token stays one value and cannot add a second maxResults to the
  // query.
  EXPECT_EQ(gmail_list_path("a&maxResults=1"), "/gmail/v1/users/me/messages?maxResults=100&pageToken=a%26maxResults%3D1");
  // The start id gets the same encoding. The parameter historyTypes is repeated once per kind of
  // change, not joined into one list.
  EXPECT_EQ(gmail_history_path("12345&x=1"),
            "/gmail/v1/users/me/history?startHistoryId=12345%26x%3D1&historyTypes=messageAdded&historyTypes="
            "messageDeleted&historyTypes=labelAdded&historyTypes=labelRemoved&maxResults=100");
}

}  // namespace
}  // namespace dorv::sync
