// Gmail's batch request body and the strict reading of its multipart answer.
#include "sync/gmail_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv::sync {
namespace {

// The part index is the only link between a call and its answer. Parts may come back in any order,
// so item0 has to stand for paths[0] and item1 for paths[1].
TEST(GmailBatch, BodyHasOnePartPerCallNamedByItsIndex) {
  const std::vector<std::string> paths = {"/gmail/v1/users/me/messages/a?format=full",
                                          "/gmail/v1/users/me/messages/b?format=full"};
  // The whole body is compared byte for byte. The empty line after Content-ID ends the part's own
  // headers, and the GET line after it is the embedded request, which carries no headers and so is
  // closed by an empty line of its own. The last delimiter has two more dashes to mark the end.
  EXPECT_EQ(gmail_batch_body(paths, "B7"),
            "--B7\r\nContent-Type: application/http\r\nContent-ID: <item0>\r\n\r\n"
            "GET /gmail/v1/users/me/messages/a?format=full\r\n\r\n"
            "--B7\r\nContent-Type: application/http\r\nContent-ID: <item1>\r\n\r\n"
            "GET /gmail/v1/users/me/messages/b?format=full\r\n\r\n"
            "--B7--\r\n");
}

// An answer as Gmail writes it: a preamble, parts in any order, padding after a delimiter, an epilogue.
TEST(GmailBatch, AnswerPartsArePairedByContentId) {
  // The parts arrive as 1, 0, 2, so pairing by position would put the 404 under the first call.
  // The name content-id is written in small letters once, and the third part has bare LF line
  // ends.
  const std::string body =
      "preamble\r\n"
      "--batch_x  \r\n"
      "Content-Type: application/http\r\n"
      "Content-ID: <response-item1>\r\n"
      "\r\n"
      "HTTP/1.1 404 Not Found\r\n"
      "Content-Type: application/json; charset=UTF-8\r\n"
      "\r\n"
      "{\"error\":{\"code\":404}}\r\n"
      "--batch_x\r\n"
      "Content-Type: application/http\r\n"
      "content-id: <response-item0>\r\n"
      "\r\n"
      "HTTP/1.1 200 OK\r\n"
      "ETag: \"e\"\r\n"
      "Retry-After: 5\r\n"
      "\r\n"
      "{\"id\":\"a\"}\r\n--batch_x\n"  // LF alone also ends a line
      "Content-ID: <response-item2>\n"
      "\n"
      "HTTP/1.1 500 Internal Server Error\n"
      "\n"
      "\n"
      "--batch_x--\r\n"
      "epilogue";
  // Four calls are claimed although the body answers three. A call without a part must come back
  // as an empty slot and must not fail the whole read.
  auto read = read_gmail_batch("multipart/mixed; boundary=\"batch_x\"", body, 4);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 4u);
  // These slots are dereferenced below, so the test has to stop here if one is empty.
  ASSERT_TRUE((*read)[0] && (*read)[1] && (*read)[2]);
  EXPECT_EQ((*read)[0]->status, 200);
  // The line break before a delimiter belongs to the delimiter, so the body ends at the closing
  // brace.
  EXPECT_EQ((*read)[0]->body, "{\"id\":\"a\"}");
  EXPECT_EQ((*read)[0]->header("retry-after"), "5");
  // Header names are stored in lower case and in the order received: ETag comes first and reads as
  // etag.
  EXPECT_EQ((*read)[0]->headers.front().first, "etag");
  EXPECT_EQ((*read)[1]->status, 404);
  EXPECT_EQ((*read)[1]->body, "{\"error\":{\"code\":404}}");
  EXPECT_EQ((*read)[2]->status, 500);
  // Of the two empty lines after the status line, the first ends the headers and the second is the
  // break before the delimiter, which leaves a body of zero bytes.
  EXPECT_EQ((*read)[2]->body, "");
  EXPECT_FALSE((*read)[3]) << "no part for the fourth call";
}

TEST(GmailBatch, MalformedAnswersAreRefused) {
  // It ends in CRLF, so a delimiter can be appended directly. Cases that leave the closing one out
  // are unterminated.
  const std::string ok_part = "Content-ID: <response-item0>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}\r\n";
  struct Case {
    std::string content_type;
    std::string body;
    std::string error;
  };
  // With a call count of 1 the only valid index is 0, so response-item1 is as unknown as an id
  // without the response- prefix or with a sign before the digit. The --bother line starts with
  // --b but must not pass as a delimiter, otherwise that body would read as one complete part.
  const Case cases[] = {
      {"application/json", "{}", "not a multipart answer"},
      {"multipart/mixed", "--b\r\n", "no boundary"},
      {"multipart/mixed; boundary=", "--b\r\n", "no boundary"},
      {"multipart/mixed; boundary=b", "no delimiter at all", "no first delimiter"},
      {"multipart/mixed; boundary=b", "--b\r\n" + ok_part, "unterminated part"},
      {"multipart/mixed; boundary=b", "--bother\r\n" + ok_part + "--b--", "unterminated part"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\r\n--b--",
       "part without Content-ID"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item1>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\r\n--b--",
       "unknown Content-ID <response-item1>"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <item0>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\r\n--b--",
       "unknown Content-ID <item0>"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item+0>\r\n\r\nHTTP/1.1 200 OK\r\n\r\n\r\n--b--",
       "unknown Content-ID <response-item+0>"},
      {"multipart/mixed; boundary=b", "--b\r\n" + ok_part + "--b\r\n" + ok_part + "--b--",
       "duplicate Content-ID <response-item0>"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item0>\r\n\r\nHTTP/1.1 2x0 OK\r\n\r\n\r\n--b--",
       "part is not an HTTP response"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item0>\r\n\r\nGET /x\r\n\r\n\r\n--b--",
       "part is not an HTTP response"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item0>\r\n\r\nHTTP/1.1 200 OK\r\nno colon\r\n\r\n\r\n--b--",
       "part is not an HTTP response"},
      {"multipart/mixed; boundary=b", "--b\r\nContent-ID: <response-item0>\r\n\r\nHTTP/1.1 200 OK\r\nA: b\r\n--b--",
       "part is not an HTTP response"},
  };
  for (const Case& c : cases) {
    auto read = read_gmail_batch(c.content_type, c.body, 1);
    // The error is read next, which needs a failed result, so an accepted body ends the test here.
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace dorv::sync
