/*
 * Checks how HTTP answers become SyncError values and what each error says about itself.
 * check_unauthorized judges a bare status, while check_response also looks at headers and body,
 * which is how a 403 can turn into a rate limit. The retry delay comes from parse_retry_after,
 * which takes the current time as an argument so that dates can be tested exactly. The texts are
 * compared word for word, so a changed message in the error type shows up here.
 */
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
  // Success rows leave kind and text empty because the loop never compares them. Outside 2xx, 401
  // and 429 have kinds of their own; the other rows are Http, worded as a client error below 500,
  // even for 302, and as a server error from 500 up.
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
    // A success holds no error, so error() may be read only after this line.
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
  // These kinds refuse a retry whatever their text; empty strings show that the kind alone
  // decides.
  for (const auto& e : {SyncError::auth_revoked(""), SyncError::parse(""), SyncError::database(""),
                        SyncError::unknown_provider("")})
    EXPECT_FALSE(e.is_retryable()) << e.to_string();
}

TEST(SyncError, RetryAfterInSecondsOrAsAnHttpDateUpToAnHour) {
  // A fixed clock makes the date cases exact: 08:51:07 is 90 s after 08:49:37, in each of the
  // three date formats.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    std::string value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"5", 5},
      {"0", 0},
      {" 7 ", 7},
      {"3600", 3600},
      {"3601", 3600},
      {"99999999999999999999999", 3600},
      {"Sun, 06 Nov 1994 08:51:07 GMT", 90},
      {"Sunday, 06-Nov-94 08:51:07 GMT", 90},
      {"Sun Nov  6 08:51:07 1994", 90},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0},  // already past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 3600},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 99 Nov 1994 08:51:07 GMT", std::nullopt},
  };
  // Numbers and dates share the cap of 3600 s: 3601, a digit string too long for 64 bits and a
  // date one day ahead all give 3600. A past date gives 0, while unreadable text gives no value,
  // so "retry now" and "unknown" stay apart.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.seconds) << c.value;
}

TEST(SyncError, ResponseChecksReadRateLimitsFromHeadersAndBody) {
  // An empty retry_after adds no header at all, which is how the 429 without a delay is built.
  auto with = [](long status, std::string body, std::string retry_after = "") {
    platform::HttpResponse r{status, {}, std::move(body)};
    if (!retry_after.empty()) r.headers.emplace_back("retry-after", retry_after);
    return check_response(r);
  };
  EXPECT_TRUE(with(200, "{}").ok());
  EXPECT_EQ(with(429, "", "12").error().to_string(), "rate limited (retry after 12s)");
  EXPECT_EQ(with(429, "").error().to_string(), "rate limited (retry after unknown)");
  // Only the reason inside the body separates this 403 from the next one; a body that is not JSON
  // falls back to the plain client error.
  const std::string gmail_limit = R"({"error":{"code":403,"errors":[{"reason":"rateLimitExceeded"}]}})";
  EXPECT_EQ(with(403, gmail_limit, "30").error().to_string(), "rate limited (retry after 30s)");
  const std::string forbidden = R"({"error":{"code":403,"errors":[{"reason":"forbidden"}]}})";
  EXPECT_EQ(with(403, forbidden).error().to_string(), "HTTP 403: client error");
  EXPECT_EQ(with(403, "not json").error().to_string(), "HTTP 403: client error");
  EXPECT_EQ(with(401, "").error().kind, SyncError::Kind::AuthRevoked);
}

TEST(SyncError, RequestHelpersAddTheirHeaders) {
  // The inner call runs first, so Authorization lands at index 0 and Prefer at index 1.
  auto req = with_prefer_text_body(with_bearer_auth({.url = "http://x.test/"}, "tok"));
  ASSERT_EQ(req.headers.size(), 2u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"Prefer", "outlook.body-content-type=\"text\""}));
  // The printable description of a request must leave the bearer token out.
  EXPECT_EQ(platform::describe(req).find("tok"), std::string::npos);
}

}  // namespace
}  // namespace dorv::sync
