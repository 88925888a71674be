/*
 * Assembles the application's fixed settings from build macros and literals. app_context first
 * parses the two values that could be malformed, the development address and the version, so a
 * caller gets either a complete context or an error text. The security policy stored here is the
 * base text that assets.cpp extends with nonces and script hashes for each HTML answer.
 */
#include "config/app_config.h"

#include <boost/url/parse.hpp>

#ifndef DORV_VERSION
#error "DORV_VERSION must be defined by the build"
#endif
#ifndef DORV_API_HOST
#error "DORV_API_HOST must be defined by the build"
#endif
#ifndef DORV_UPDATER_PUBKEY
#error "DORV_UPDATER_PUBKEY must be defined by the build"
#endif

namespace dorv::config {
namespace {

std::string content_security_policy() {
  // Each directive name is followed by one space and all but the last end in ';', because
  // add_sources in assets.cpp finds "script-src " as plain text and inserts before the next ';'.
  const std::string api = "https://" + std::string(api_host());
  return "default-src 'self'; "
         "frame-src 'self' blob:; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: https:; "
         "font-src 'self' https://fonts.gstatic.com; "
         "connect-src 'self' http://127.0.0.1:* " +
         api +
         " https://oauth2.googleapis.com https://login.microsoftonline.com https://api.login.yahoo.com"
         " https://gmail.googleapis.com https://graph.microsoft.com https://www.googleapis.com"
         " https://people.googleapis.com http://localhost:*";
}

}  // namespace

std::string_view app_version() { return DORV_VERSION; }
std::string_view api_host() { return DORV_API_HOST; }

Result<AppContext, std::string> app_context() {
  auto dev_url = boost::urls::parse_absolute_uri("http://localhost:5173/");
  if (!dev_url) return make_err("invalid development URL: " + dev_url.error().message());
  auto version = platform::SemVer::parse(DORV_VERSION);
  if (!version) return make_err(std::string("invalid version: ") + DORV_VERSION);

  // Members are filled by position, so this order must follow AppConfig's fields; the first three
  // are all strings, and swapping two of them would still compile.
  AppConfig config{
      "Dorv",
      DORV_VERSION,
      std::string(kIdentifier),
      {},
      content_security_policy(),
      boost::urls::url(*dev_url),
      "../../apps/win/dist",
      {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
      nlohmann::json{
          {"deep-link", {{"desktop", {{"schemes", {std::string(kUrlScheme)}}}}}},
          {"updater",
           {{"endpoints",
             {"https://" + std::string(api_host()) + "/desktop/update/{{target}}/{{current_version}}"}},
            {"pubkey", DORV_UPDATER_PUBKEY}}},
      },
  };
  PackageInfo package{"Dorv", *version, "", "Dorv secure email desktop app", "dorv-desktop"};
  return AppContext{std::move(config), std::move(package)};
}

}  // namespace dorv::config
