/*
 * Pins the content of the built-in permission tables and the verdicts that check_plugin_command
 * draws from them. The first two tests count entries and check the naming and order of
 * identifiers, so a change to the tables has to be matched by new numbers here. The last test
 * passes the same tables to the checker with a command key, a window, an asset flag and a URL, and
 * compares the verdict and the error text.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace dorv::config {
namespace {

TEST(PermissionTables, CountsOfManifestsPermissionsAndGrants) {
  const auto& t = permission_tables();
  EXPECT_EQ(t.manifests.size(), 15u);
  size_t permissions = 0;
  for (const auto& [key, m] : t.manifests) permissions += m.permissions.size();
  EXPECT_EQ(permissions, 384u);
  EXPECT_EQ(t.allowed_commands.size(), 113u);
  EXPECT_TRUE(t.denied_commands.empty());

  // The comparison yields 0 or 1, so the sum counts grants of remote origin over the lists of all
  // commands.
  size_t remote = 0;
  for (const auto& [key, grants] : t.allowed_commands)
    for (const auto& g : grants) remote += g.origin == GrantOrigin::Remote;
  EXPECT_EQ(remote, 150u);

  // Grant pairs: one per permission that grants the command.
  auto pairs = [&](const char* key) { return t.allowed_commands.at(key).size() / 2; };
  // The helper halves the number of grants: 2 entries give 1 pair, 6 give 3. An absent key makes
  // at() throw, which fails the test.
  EXPECT_EQ(pairs("plugin:event|listen"), 1u);
  EXPECT_EQ(pairs("plugin:menu|popup"), 2u);
  EXPECT_EQ(pairs("plugin:tray|set_title"), 2u);
  EXPECT_EQ(pairs("plugin:tray|set_icon"), 3u);
  EXPECT_EQ(pairs("plugin:tray|set_tooltip"), 3u);
  EXPECT_EQ(pairs("plugin:updater|check"), 2u);
  EXPECT_EQ(pairs("plugin:updater|install"), 1u);
}

TEST(PermissionTables, ManifestNamingRules) {
  const auto& m = permission_tables().manifests.at("core:tray");
  const auto& allow = m.permissions.at("allow-set-icon-as-template");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"set_icon_as_template"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const auto& deny = m.permissions.at("deny-set-icon-as-template");
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_icon_as_template"});
  // Ordered by identifier: every allow- before every deny-.
  EXPECT_TRUE(m.permissions.begin()->first.starts_with("allow-"));
  // The map is sorted, so its two ends show which prefixes come first and last.
  EXPECT_TRUE(m.permissions.rbegin()->first.starts_with("deny-"));
  EXPECT_EQ(permission_tables().manifests.at("core").default_set.size(), 9u);
  EXPECT_TRUE(permission_tables().manifests.at("core").permissions.empty());
}

TEST(PermissionCheck, TableOfCases) {
  const auto& t = permission_tables();
  // The port does not decide the verdict: this address and the one without a port are both
  // accepted below, while localhost and https on the same port are refused.
  const std::string loopback = "http://127.0.0.1:14200/app";
  struct Case {
    const char* key;
    const char* window;
    bool asset;
    std::string url;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "main", false, loopback, true},
      {"plugin:event|listen", "other", false, loopback, false},
      {"plugin:shell|open", "main", false, loopback, true},
      {"plugin:shell|execute", "main", false, loopback, false},
      {"plugin:sql|select", "main", false, loopback, true},
      {"plugin:sql|execute", "main", false, loopback, false},
      {"plugin:window|title", "main", false, loopback, true},
      {"plugin:window|set_title", "main", false, loopback, false},
      {"plugin:deep-link|get_current", "main", false, loopback, true},
      {"plugin:deep-link|register", "main", false, loopback, false},
      {"plugin:event|listen", "main", false, "http://localhost:14200/app", false},
      {"plugin:event|listen", "main", false, "https://127.0.0.1:14200/app", false},
      {"plugin:event|listen", "main", false, "http://127.0.0.1@evil.example/app", false},
      {"plugin:event|listen", "main", false, "http://127.0.0.1.evil.example/", false},
      {"plugin:event|listen", "main", false, "http://127.0.0.1/", true},
      {"plugin:event|listen", "main", true, "", true},
      {"plugin:shell|open", "main", true, "", true},
      {"plugin:nothing|here", "main", false, loopback, false},
  };
  for (const auto& c : cases) {
    // The braces fill the request by position, so window, asset flag and URL must keep this order.
    auto r = check_plugin_command(t, c.key, {c.window, c.asset, c.url});
    EXPECT_EQ(r.ok(), c.allowed) << c.key << " from " << c.window << " at " << c.url;
    if (!r.ok()) {
      // The message repeats the full key, for example "Command plugin:shell|execute not allowed by
      // ACL".
      EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace dorv::config
