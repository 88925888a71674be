#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

// A URL split the way the WHATWG URL standard (what browsers and the desktop hand over) splits a URL
// whose scheme is not special (`dorv:` links). Texts are as the standard serialises them, except that
// characters the standard would percent-encode are kept as written: comparisons against plain names
// such as "auth" or "/callback" give the same answer either way, and query values decode alike.
struct StandardUrl {
  std::string scheme;               // lower case, without ':'
  std::optional<std::string> host;  // set when the URL has an authority ("//"); may be empty
  std::optional<std::string> port;  // digits as written, when the authority names one
  bool has_userinfo = false;
  std::string path;                 // with "." and ".." segments resolved
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
};

// Parses `input` as the standard does: leading and trailing C0 controls and blanks are dropped, tabs
// and line feeds anywhere are removed, blanks, '|', '{', '}' and malformed '%' escapes are accepted
// where the standard accepts them. nullopt where the standard fails: no scheme, a host holding a
// forbidden host code point (blank, '<', '>', '[', '\', ']', '^', '|', ...), a port that is not a
// number up to 65535. Special schemes (http, https, file...) are split by the same rules.
std::optional<StandardUrl> parse_standard_url(std::string_view input);

}  // namespace dorv::platform
