/*
 * Decides which plug-in commands a page may call. The static lists are expanded once, on first
 * use, into a map from command keys such as "plugin:path|join" to grants, and later checks only
 * read that map. Each grant ties a command to an origin kind and to window labels, and
 * check_plugin_command compares these with the caller. A command without a matching grant is
 * refused, so a new plug-in command needs both a manifest entry and a granted permission that
 * covers it.
 */
#include "config/permissions.h"

#include <algorithm>
#include <initializer_list>

#include <boost/url/parse.hpp>

namespace dorv::config {
namespace {

// One row of the static table, which build_manifest turns into a manifest. The initializer lists
// do not own their elements; the arrays behind them live as long as kManifests, so a row built
// from temporaries elsewhere must not be kept.
struct ManifestSource {
  // The part of a permission reference before its last colon, for example "core:tray" in
  // "core:tray:allow-set-icon".
  std::string_view key;
  // Names are written with underscores, as they appear in the final command key; the permission
  // names derived from them use hyphens.
  std::initializer_list<std::string_view> commands;
  // Members of the default set: a command name stands for its allow- permission; "core" lists
  // whole sets of other manifests instead.
  std::initializer_list<std::string_view> default_set;
};

// Every plug-in command that exists, and each manifest's default set in its stored order.
const ManifestSource kManifests[] = {
    {"core",
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "shell_version", "version"},
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "internal_toggle_maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"},
     {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
      "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch",
      "list_channels", "delete_channel", "create_channel", "permission_state"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
    {"sql", {"close", "execute", "load", "select"}, {"close", "load", "select"}},
    {"updater", {"check", "download", "download_and_install", "install"},
     {"check", "download", "install", "download_and_install"}},
};

// What the application grants to the main window, in the order it lists them. Repeated grants are kept
// as they resolve (menu and tray commands come through two sets); they change nothing in the check.
const std::string_view kGrantedPermissions[] = {
    "core:default",           "core:menu:default",       "core:tray:default",
    "core:tray:allow-set-icon", "core:tray:allow-set-tooltip", "deep-link:default",
    "notification:default",   "shell:default",           "sql:default",
    "updater:default",        "updater:allow-check",     "updater:allow-download-and-install",
};

// The only window label that resolve puts into grants, so a caller in a window with another label
// matches none of them.
constexpr std::string_view kMainWindow = "main";

// Permission names use hyphens where commands use underscores: "set_icon" becomes "set-icon", and
// with its prefix "allow-set-icon".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Gives each command a pair of permissions, one allowing and one denying it. Creating them grants
// nothing; that happens when resolve follows a reference to one.
PluginManifest build_manifest(const ManifestSource& src) {
  PluginManifest m;
  for (auto cmd : src.commands) {
    std::string allow = "allow-" + hyphenated(cmd);
    std::string deny = "deny-" + hyphenated(cmd);
    // The permission keeps the command's original spelling, so resolve can build the key from it
    // without turning hyphens back into underscores.
    m.permissions[allow] = {allow, {std::string(cmd)}, {}};
    m.permissions[deny] = {deny, {}, {std::string(cmd)}};
  }
  // Members of "core" are already full references to other sets and stay unchanged. Elsewhere a
  // member such as "get_current" becomes "allow-get-current", without its manifest key, which
  // resolve puts in front.
  for (auto member : src.default_set)
    m.default_set.push_back(src.key == "core" ? std::string(member) : "allow-" + hyphenated(member));
  return m;
}

// Adds one app/remote grant pair for every command that `reference` (a set or a permission) allows.
// The nesting of sets is two levels deep at most; `depth` stops a cycle that a bad table could make.
void resolve(const PermissionTables& t, std::string_view reference,
             std::map<std::string, std::vector<CommandGrant>>& out, int depth = 0) {
  if (depth > 4) return;
  // Splits at the last colon because manifest keys can contain one themselves:
  // "core:tray:allow-set-icon" gives "core:tray" and "allow-set-icon", and "core:default" gives
  // "core" and "default".
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string manifest_key(reference.substr(0, colon));
  std::string identifier(reference.substr(colon + 1));
  auto m = t.manifests.find(manifest_key);
  // An unknown manifest adds nothing and reports nothing, and the same goes for an unknown
  // permission below. A misspelt grant therefore shows up only as a refused command.
  if (m == t.manifests.end()) return;
  if (identifier == "default") {
    // A member without a colon belongs to this manifest and gets its key in front. From
    // "core:default" the path runs through "core:path:default" to "core:path:allow-join", which is
    // depth 2 and well within the limit.
    for (const auto& member : m->second.default_set)
      resolve(t, member.find(':') == std::string::npos ? manifest_key + ":" + member : member, out, depth + 1);
    return;
  }
  auto p = m->second.permissions.find(identifier);
  if (p == m->second.permissions.end()) return;
  // Command keys leave out the "core:" prefix: "core:tray" with "set_icon" gives
  // "plugin:tray|set_icon", while "sql" with "select" gives "plugin:sql|select".
  std::string area = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  // A deny- permission has no allowed commands, so a reference to one adds no grant here.
  for (const auto& cmd : p->second.allowed_commands) {
    auto& grants = out["plugin:" + area + "|" + cmd];
    // The two grants cover the two ways the page can be loaded, from the asset scheme or over http
    // from 127.0.0.1. A caller can match at most one of the pair, since grant_matches tests
    // asset_origin in opposite senses.
    grants.push_back({GrantOrigin::App, {std::string(kMainWindow)}});
    grants.push_back({GrantOrigin::Remote, {std::string(kMainWindow)}});
  }
}

PermissionTables build_tables() {
  PermissionTables t;
  // All manifests must be in place before the first grant is resolved, because "core:default"
  // refers to sets of other manifests and a missing one would be skipped silently.
  for (const auto& src : kManifests) t.manifests[std::string(src.key)] = build_manifest(src);
  // resolve reads only the manifests of t, so it can write to the allowed_commands of the same
  // object while it runs.
  for (auto reference : kGrantedPermissions) resolve(t, reference, t.allowed_commands);
  return t;
}

// Both the origin and the window label must fit. The page address is examined only for a remote
// grant; for a caller from the asset scheme it plays no part.
bool grant_matches(const CommandGrant& g, const PluginCaller& caller) {
  bool origin_ok = g.origin == GrantOrigin::App ? caller.asset_origin
                                                : !caller.asset_origin && remote_origin_matches(caller.page_url);
  if (!origin_ok) return false;
  return std::find(g.window_labels.begin(), g.window_labels.end(), caller.window_label) != g.window_labels.end();
}

}  // namespace

const PermissionTables& permission_tables() {
  // Built on the first call, with concurrent first callers waiting for it, and never changed
  // afterwards. Grant pointers taken from these tables therefore stay valid for later use while
  // the program runs.
  static const PermissionTables tables = build_tables();
  return tables;
}

bool remote_origin_matches(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const auto& u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::http) return false;
  if (u.has_userinfo()) return false;
  // Boost.URL 1.81 accepts "127.0.0.1.evil.example" as an IPv4 host followed by a path that does not
  // begin with "/"; no real URL has such a path.
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/') return false;
  return u.host_type() == boost::urls::host_type::ipv4 && u.encoded_host() == "127.0.0.1";
}

Result<std::vector<const CommandGrant*>, std::string> check_plugin_command(const PermissionTables& tables,
                                                                           std::string_view key,
                                                                           const PluginCaller& caller) {
  // All refusals share this one text, so the caller cannot tell an unknown command from a denied
  // one or from a grant for another origin or window.
  std::string refusal = "Command " + std::string(key) + " not allowed by ACL";
  // Denials are looked at first, so one that matches the caller wins over any number of allowing
  // grants. A denial for another window or origin does not count.
  if (auto d = tables.denied_commands.find(std::string(key)); d != tables.denied_commands.end())
    for (const auto& g : d->second)
      if (grant_matches(g, caller)) return make_err(refusal);
  auto a = tables.allowed_commands.find(std::string(key));
  // Commands outside the granted sets end here. "plugin:sql|execute" is one: the sql manifest
  // lists the command, but its default set leaves it out and no other grant names it.
  if (a == tables.allowed_commands.end()) return make_err(refusal);
  std::vector<const CommandGrant*> matching;
  // Collects every match instead of stopping at the first. A menu command comes in through
  // "core:default" and "core:menu:default", so it holds four grants, and a main window page served
  // from the asset scheme gets two pointers.
  for (const auto& g : a->second)
    if (grant_matches(g, caller)) matching.push_back(&g);
  if (matching.empty()) return make_err(refusal);
  // The pointers refer to elements inside `tables`, so the result must not outlive that object or
  // a change to its grant lists.
  return matching;
}

}  // namespace dorv::config
