#include "accounts/deep_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log.h"
#include "support/fake_shell.h"

using dorv::accounts::deep_link_handler;
using dorv::testing::FakeShell;
using nlohmann::json;

// Expected values come from Node's WHATWG URL parser (deep_link_fixtures.mjs writes the file).
TEST(DeepLink, MatchesTheWhatwgReferenceTable) {
  std::ifstream in(std::string(DORV_SOURCE_DIR) + "/tests/accounts/deep_link_fixtures.json");
  json rows = json::parse(in);
  ASSERT_GT(rows.size(), 5u);
  dorv::log::set_filter("trace");
  for (const auto& row : rows) {
    std::string input = row["input"];
    FakeShell shell;
    std::string captured;
    dorv::log::set_sink([&](std::string_view line) { captured.append(line).append("\n"); });
    deep_link_handler(shell, json::array({input}));
    dorv::log::set_sink({});
    // Every link is either taken (and logged as received) or refused with a log line of its own.
    EXPECT_NE(captured.find(row["valid"] ? "Deep link received: " : "Deep link refused (not a URL): "),
              std::string::npos)
        << input << "\n" << captured;
    auto events = shell.emitted_payloads("oauth:deep-link");
    bool expect_event = row["valid"] && row["isCallback"] && !row["code"].is_null() && !row["state"].is_null();
    ASSERT_EQ(events.size(), expect_event ? 1u : 0u) << input;
    if (!expect_event) continue;
    EXPECT_EQ(events[0]["code"], row["code"]) << input;
    EXPECT_EQ(events[0]["state"], row["state"]) << input;
    EXPECT_EQ(events[0]["provider"], row["provider"].is_null() ? json("") : row["provider"]) << input;
    EXPECT_EQ(events[0].dump(), json({{"code", row["code"]},
                                      {"provider", row["provider"].is_null() ? json("") : row["provider"]},
                                      {"state", row["state"]}})
                                    .dump());
    EXPECT_EQ(shell.show_main_window_calls(), 1) << input;
  }
  dorv::log::set_filter("");
}

TEST(DeepLink, TwoCallbacksEmitInOrderAndABadElementSilencesTheEvent) {
  FakeShell shell;
  deep_link_handler(shell, json::array({"dorv://auth/callback?code=1&state=a", "dorv://auth/callback?code=2&state=b"}));
  auto events = shell.emitted_payloads("oauth:deep-link");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["code"], "1");
  EXPECT_EQ(events[1]["code"], "2");

  FakeShell silent;
  deep_link_handler(silent, json::array({"dorv://auth/callback?code=1&state=a", "not a url"}));
  deep_link_handler(silent, json::object({{"url", "dorv://auth/callback?code=1&state=a"}}));
  deep_link_handler(silent, json::array({42}));
  EXPECT_TRUE(silent.emitted().empty());

  // The shell may hand the list as a JSON text.
  FakeShell text;
  deep_link_handler(text, json(R"(["dorv://auth/callback?code=9&state=z"])"));
  EXPECT_EQ(text.emitted_payloads("oauth:deep-link").size(), 1u);
}

TEST(DeepLink, CodesAndStatesNeverReachTheLog) {
  dorv::log::set_filter("trace");
  std::string captured;
  dorv::log::set_sink([&](std::string_view line) { captured.append(line).append("\n"); });
  FakeShell shell;
  deep_link_handler(shell, json::array({"dorv://auth/callback?code=SECRETCODE&state=SECRETSTATE",
                                        "dorv://auth/nope?code=SECRET2", "dorv://auth/callback?code=SECRET3",
                                        "dorv://SECRETUSER:SECRETPW@auth/callback?code=1&state=2",
                                        "dorv://SECRETUSER@auth/x"}));
  dorv::log::set_sink({});
  dorv::log::set_filter("");
  EXPECT_NE(captured.find("Deep link received: dorv://auth/callback?code=<redacted>&state=<redacted>"),
            std::string::npos)
      << captured;
  EXPECT_NE(captured.find("Unhandled deep link path:"), std::string::npos);
  EXPECT_NE(captured.find("Deep link received: dorv://<redacted>@auth/callback?code=<redacted>&state=<redacted>"),
            std::string::npos)
      << captured;
  EXPECT_NE(captured.find("Unhandled deep link path: dorv://<redacted>@auth/x"), std::string::npos) << captured;
  EXPECT_NE(captured.find("Deep link missing code or state:"), std::string::npos);
  EXPECT_EQ(captured.find("SECRET"), std::string::npos) << captured;
}

TEST(DeepLink, ARefusedLinkIsLoggedWithoutItsQuery) {
  dorv::log::set_filter("trace");
  std::string captured;
  dorv::log::set_sink([&](std::string_view line) { captured.append(line).append("\n"); });
  FakeShell shell;
  deep_link_handler(shell, json::array({"dorv://au th/callback?code=SECRETCODE&state=SECRETSTATE"}));
  deep_link_handler(shell, json::array({"dorv://SECRETUSER:SECRETPW@a|b/callback?code=1"}));
  dorv::log::set_sink({});
  dorv::log::set_filter("");
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_NE(captured.find("Deep link refused (not a URL): dorv://au th/callback<redacted>"), std::string::npos)
      << captured;
  EXPECT_NE(captured.find("Deep link refused (not a URL): dorv://<redacted>@a|b/callback<redacted>"), std::string::npos)
      << captured;
  EXPECT_EQ(captured.find("SECRET"), std::string::npos) << captured;
}
