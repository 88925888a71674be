// Graph records and the import's mapping, without a server.
#include "sync/graph_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dorv::sync {
namespace {

// Wraps a single message in a page and reads it with the list parser, so the cases pass through
// the same strict reading as a real answer. If that fails, the test is marked as failed and an
// empty message keeps the loop going.
OutlookMessage parse_one(const std::string& message_json) {
  auto page = parse_outlook_message_list(R"({"value":[)" + message_json + "]}");
  EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error());
  return page.ok() && !page->value.empty() ? page->value[0] : OutlookMessage{};
}

TEST(GraphRecords, ImportMappingTable) {
  struct Case {
    const char* json;
    NewMessage want;
    std::string body;
  };
  // The first case fills every field: 2024-01-15T10:30:00Z is 1705314600 seconds after 1970,
  // stored as 1705314600000 milliseconds. The type "HTML" in capitals still leads to conversion,
  // while "htmlx" does not, so the whole name is compared without regard to case. A missing isRead
  // counts as read.
  const Case cases[] = {
      {R"({"id":"a","subject":"S","bodyPreview":"P","receivedDateTime":"2024-01-15T10:30:00Z",
           "from":{"emailAddress":{"name":"Ann","address":"ann@x.test"}},"isRead":false,
           "body":{"contentType":"HTML","content":"<p>Hi &amp; bye</p>"}})",
       {"a", "outlook", "ann@x.test", "Ann", "S", "P", 1705314600000, false, false},
       "Hi & bye"},
      // Nothing optional: empty sender, read, date 0, empty body.
      {R"({"id":"b"})", {"b", "outlook", "", "", "", "", 0, true, false}, ""},
      // "text" and a missing type keep the content; a from without emailAddress is no sender.
      {R"({"id":"c","from":{},"body":{"content":"<b>raw</b>"}})", {"c", "outlook", "", "", "", "", 0, true, false},
       "<b>raw</b>"},
      {R"({"id":"d","body":{"contentType":"htmlx","content":"<b>x</b>"}})",
       {"d", "outlook", "", "", "", "", 0, true, false}, "<b>x</b>"},
      // The share header in any case marks a secure message; a longer name or a value does not.
      {R"({"id":"e","internetMessageHeaders":[{"name":"X-DORV-UUID","value":"u"}]})",
       {"e", "outlook", "", "", "", "", 0, true, true}, ""},
      {R"({"id":"f","internetMessageHeaders":[{"name":"x-dorv-uuid2","value":"u"},{"name":"X","value":"x-dorv-uuid"}]})",
       {"f", "outlook", "", "", "", "", 0, true, false}, ""},
      // Null optional members count as absent; unknown members are ignored.
      {R"({"id":"g","subject":null,"isRead":null,"extra":[1,2]})", {"g", "outlook", "", "", "", "", 0, true, false},
       ""},
  };
  for (const auto& c : cases) {
    OutlookImport got = map_outlook_message(parse_one(c.json));
    // Row and body are compared separately, because the mapping returns the body text beside the
    // message and not as one of its fields.
    EXPECT_EQ(got.message, c.want) << c.json;
    EXPECT_EQ(got.body_text, c.body) << c.json;
  }
}

TEST(GraphRecords, UnreadablePagesFailAsAWhole) {
  // In the first entry message a is readable and only b is broken, yet the page is refused.
  // Skipping b would lose a message without notice, since the import moves on to the next link
  // after a page.
  const char* bad[] = {
      R"({"value":[{"id":"a"},{"id":"b","from":{"emailAddress":{"address":"x@y"}}}]})",  // name missing
      R"({"value":[{"id":"a","id":"b"}]})",                                              // duplicate member
      R"({"value":[{"subject":"no id"}]})",
      R"({"value":[{"id":"a","isRead":"yes"}]})",
      R"({"@odata.nextLink":"x"})",  // value missing
      R"([1,2])",
      "not json",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_outlook_message_list(text).ok()) << text;
}

TEST(GraphRecords, DeltaEntriesMarkRemovals) {
  // A removal is told by an @removed object, whatever its reason. Null counts as absent, so b is
  // an ordinary entry just like c.
  auto page = parse_outlook_delta_response(
      R"({"value":[{"id":"a","@removed":{"reason":"deleted"}},{"id":"b","@removed":null},{"id":"c"}],
          "@odata.deltaLink":"L"})");
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->value.size(), 3u);
  EXPECT_TRUE(page->value[0].removed);
  EXPECT_FALSE(page->value[1].removed);
  EXPECT_FALSE(page->value[2].removed);
  // A page has a delta link at the end of a walk and a next link before it. Here the next link is
  // unset, so the walk would stop with "L" as its cursor.
  EXPECT_EQ(page->delta_link, "L");
  EXPECT_FALSE(page->next_link.has_value());
}

TEST(GraphRecords, LinksFollowedOnlyOnTheConfiguredOrigin) {
  ::setenv("DORV_GRAPH_API_BASE", "https://graph.example.test", 1);
  // The base address set above fixes the origin that links are measured against: scheme, host and
  // port together. Path and query play no part.
  struct Case {
    const char* url;
    bool ok;
  };
  // The second link passes because host names ignore case and 443 is the default port of https.
  // The host must match as a whole, so one that merely starts with the configured name is refused.
  const Case cases[] = {
      {"https://graph.example.test/v1.0/me/messages?$skip=10", true},
      {"https://GRAPH.example.test:443/v1.0/x", true},
      {"http://graph.example.test/v1.0/x", false},       // scheme
      {"https://graph.example.test:8443/v1.0/x", false},  // port
      {"https://evil.test/v1.0/x", false},                // host
      {"https://graph.example.test.evil.test/x", false},
      {"https://graph.example.test@evil.test/x", false},  // userinfo trick: the host is evil.test
  };
  for (const auto& c : cases) {
    auto r = check_graph_link(c.url);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!r.ok()) {
      // A refused link is reported as a network error with a fixed text, which the import passes
      // on unchanged.
      EXPECT_EQ(r.error().kind, SyncError::Kind::Network);
      EXPECT_EQ(r.error().text, "unexpected link origin") << c.url;
    }
  }
  auto not_url = check_graph_link("no scheme here");
  ASSERT_FALSE(not_url.ok());
  // Text that is no URL at all fails with the same kind. Only the kind is checked, so the wording
  // may differ from that of a foreign origin.
  EXPECT_EQ(not_url.error().kind, SyncError::Kind::Network);
  ::unsetenv("DORV_GRAPH_API_BASE");
}

}  // namespace
}  // namespace dorv::sync
