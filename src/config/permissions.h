#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// The compiled-in permission tables: which plug-in commands ("plugin:<area>|<command>") a page may
// invoke, from which window and from which origin. The program's own commands have no entries here:
// they are never looked up.
namespace dorv::config {

// One permission of a plug-in manifest: "allow-x" grants command x, "deny-x" denies it.
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

// The permissions one plug-in (or built-in area) declares, with its default set.
struct PluginManifest {
  std::vector<std::string> default_set;                // permission references, stored order
  std::map<std::string, PermissionEntry> permissions;  // by identifier
};

enum class GrantOrigin {
  App,     // pages served by the shell's own asset scheme
  Remote,  // pages whose URL matches kRemoteOriginPattern
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_labels;  // exact labels (no wildcards are used)
};

struct PermissionTables {
  std::map<std::string, PluginManifest> manifests;                   // by manifest key
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;  // by command key
  std::map<std::string, std::vector<CommandGrant>> denied_commands;   // empty
};

// Source text of the one remote origin the grants name: plain http on the loopback address, any port.
inline constexpr std::string_view kRemoteOriginPattern = "http://127.0.0.1:*";

// The tables, built once on first use from constant data; never changed afterwards. Threads: any.
const PermissionTables& permission_tables();

// True when `url` has the scheme http and the host 127.0.0.1 (any port, path, query and fragment).
// "localhost", https, user-info tricks and unparsable text do not match.
bool remote_origin_matches(std::string_view url);

// Who invokes a plug-in command.
struct PluginCaller {
  std::string_view window_label;
  bool asset_origin = false;  // the page came from the shell's asset scheme
  std::string_view page_url;  // the page's URL when it did not
};

// The access check for a command key such as "plugin:event|listen". Answers the matching grants,
// or the refusal "Command {key} not allowed by ACL".
Result<std::vector<const CommandGrant*>, std::string> check_plugin_command(const PermissionTables& tables,
                                                                           std::string_view key,
                                                                           const PluginCaller& caller);

}  // namespace dorv::config
