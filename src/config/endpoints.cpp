/*
 * Supplies the base addresses of outside services, each from an environment variable or a built-in
 * default. The public getters hand a name and a fallback to setting, which passes a given value
 * through check_outside_address before using it. Nothing is cached, so each call reads the
 * environment again.
 */
#include "config/endpoints.h"

#include <cstdlib>

#include <boost/url/parse.hpp>

#include "platform/log.h"

namespace dorv::config {
namespace {

constexpr std::string_view kLogTarget = "dorv_desktop_lib::config";

bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return url.encoded_host() == "localhost";
    default:
      return false;
  }
}

std::string setting(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::string(fallback);
  // A variable set to an empty text still comes here; it does not parse, so it is logged and the
  // fallback is used.
  auto checked = check_outside_address(value);
  if (!checked) {
    log::error(kLogTarget, "{} ignored: {}", name, checked.error());
    return std::string(fallback);
  }
  return std::move(checked).value();
}

}  // namespace

Result<std::string, std::string> check_outside_address(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  // Boost.URL 1.81 accepts "http://127.0.0.1.evil.example" as host 127.0.0.1 with the path
  // ".evil.example"; a path after an authority must start with '/', so refuse anything else.
  if (!parsed || !(parsed->encoded_path().empty() || parsed->encoded_path().starts_with("/")))
    return make_err(std::string("not an absolute URL"));
  std::string scheme(parsed->scheme());
  if (scheme != "https" && !(scheme == "http" && is_loopback_host(*parsed)))
    return make_err(std::string("https is required for a host that is not a loopback address"));
  if (parsed->has_query() || parsed->has_fragment() || parsed->has_userinfo())
    return make_err(std::string("a base address carries no query, fragment or user name"));
  std::string out(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string api_base() { return setting("DORV_API_BASE", "https://api.dorv.io"); }
std::string gmail_api_base() { return setting("DORV_GMAIL_API_BASE", "https://gmail.googleapis.com"); }
std::string graph_api_base() { return setting("DORV_GRAPH_API_BASE", "https://graph.microsoft.com"); }
std::string google_auth_url() {
  return setting("DORV_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth");
}
std::string microsoft_auth_url() {
  return setting("DORV_MICROSOFT_AUTH_URL", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
}

}  // namespace dorv::config
