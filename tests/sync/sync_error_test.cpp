#include "sync/sync_error.h"

#include <gtest/gtest.h>

namespace dorv::sync {
namespace {

TEST(SyncError, StatusTable) {
  struct Row {
    long status;
    bool ok;
    SyncError::Kind kind;
    std::string text;
    bool retryable;
  };
  const Row rows[] = {
      {200, true, {}, "", false},
      {204, true, {}, "", false},
      {299, true, {}, "", false},
      {401, false, SyncError::Kind::AuthRevoked, "auth revoked: provider returned 401", false},
      {429, false, SyncError::Kind::RateLimited, "rate limited (retry after unknown)", true},
      {404, false, SyncError::Kind::Http, "HTTP 404: client error", false},
      {410, false, SyncError::Kind::Http, "HTTP 410: client error", false},
      {302, false, SyncError::Kind::Http, "HTTP 302: client error", false},
      {499, false, SyncError::Kind::Http, "HTTP 499: client error", false},
      {500, false, SyncError::Kind::Http, "HTTP 500: server error", true},
      {503, false, SyncError::Kind::Http, "HTTP 503: server error", true},
  };
  for (const auto& row : rows) {
    auto r = check_unauthorized(row.status);
    ASSERT_EQ(r.ok(), row.ok) << row.status;
    if (row.ok) continue;
    EXPECT_EQ(r.error().kind, row.kind) << row.status;
    EXPECT_EQ(r.error().to_string(), row.text);
    EXPECT_EQ(r.error().is_retryable(), row.retryable) << row.status;
  }
  EXPECT_EQ(check_unauthorized(404).error().status, 404);
}

TEST(SyncError, DisplayAndRetryableOfEveryVariant) {
  EXPECT_EQ(SyncError::network("down").to_string(), "network error: down");
  EXPECT_EQ(SyncError::rate_limited(30).to_string(), "rate limited (retry after 30s)");
  EXPECT_EQ(SyncError::parse("bad").to_string(), "parse error: bad");
  EXPECT_EQ(SyncError::database("x").to_string(), "database error: x");
  EXPECT_EQ(SyncError::unknown_provider("yahoo").to_string(), "unknown provider: yahoo");
  EXPECT_EQ(SyncError::http(502, "body").to_string(), "HTTP 502: body");
  EXPECT_TRUE(SyncError::network("").is_retryable());
  EXPECT_TRUE(SyncError::rate_limited(std::nullopt).is_retryable());
  for (const auto& e : {SyncError::auth_revoked(""), SyncError::parse(""), SyncError::database(""),
                        SyncError::unknown_provider("")})
    EXPECT_FALSE(e.is_retryable()) << e.to_string();
}

TEST(SyncError, RequestHelpersAddTheirHeaders) {
  auto req = with_prefer_text_body(with_bearer_auth({.url = "http://x.test/"}, "tok"));
  ASSERT_EQ(req.headers.size(), 2u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"Prefer", "outlook.body-content-type=\"text\""}));
  EXPECT_EQ(platform::describe(req).find("tok"), std::string::npos);
}

}  // namespace
}  // namespace dorv::sync
