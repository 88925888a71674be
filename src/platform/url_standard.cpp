/*
 * Splits a URL text into scheme, host, port, path, query and fragment, leaving percent escapes
 * undecoded. The input is first trimmed and rid of tabs and line breaks, then cut step by step:
 * scheme at the first ':', fragment and query off the end, and, only after "//", the authority off
 * the front of the path. The order of the cuts decides which part a delimiter belongs to. The
 * first broken rule ends the parse with nullopt.
 */
#include "platform/url_standard.h"

#include <cctype>
#include <vector>

namespace dorv::platform {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The code points an opaque host may not hold ('%' is allowed there; ':' and '@' never reach it).
bool is_forbidden_host_char(char c) {
  // The explicit length keeps the leading NUL and what follows it; without it the view would be
  // empty.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The path of a URL with a host: segments split at '/', "." dropped, ".." taking the one before;
// either as the last segment leaves the path ending in '/'.
std::string resolve_dot_segments(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string_view> segments;
  path.remove_prefix(1);  // the leading '/'
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      // ".." at the root has nothing to take and is ignored: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // The empty last segment is what writes the closing '/': "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

std::optional<StandardUrl> parse_standard_url(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  StandardUrl url;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return std::nullopt;
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  // A view into `text`, which must stay unchanged from here on; the results are copied out of it.
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // The fragment goes first, as it may hold '?': in "a:b#c?d" there is no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with("//")) {
    url.path = std::string(rest);  // no host: an opaque path, or a path alone
    return url;
  }
  rest.remove_prefix(2);
  std::size_t authority_end = rest.find('/');
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last '@' ends the user info, so "u@v@h" has host "h"; only the fact that there was one is
  // kept.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  bool bracketed = host.starts_with('[');
  std::size_t close = bracketed ? host.find(']') : std::string_view::npos;
  if (bracketed && close == std::string_view::npos) return std::nullopt;
  // In a bracketed host the search starts at ']', so that "[::1]:80" splits before 80 and not
  // inside the address.
  std::size_t port_colon = host.find(':', bracketed ? close : 0);
  if (port_colon != std::string_view::npos) {
    std::string_view port = host.substr(port_colon + 1);
    host = host.substr(0, port_colon);
    unsigned long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so a long row of digits cannot overflow `value`.
      if (value > 65535) return std::nullopt;
    }
    // "h:" is accepted and leaves the port unset.
    if (!port.empty()) url.port = std::string(port);
  }
  if (bracketed) {
    // An IPv6 literal: hexadecimal digits, ':' and '.' only.
    if (host.back() != ']') return std::nullopt;
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
  } else {
    for (char c : host)
      if (is_forbidden_host_char(c)) return std::nullopt;
  }
  if (host.empty() && (url.has_userinfo || url.port)) return std::nullopt;
  url.host = std::string(host);
  url.path = resolve_dot_segments(path);
  return url;
}

}  // namespace dorv::platform
