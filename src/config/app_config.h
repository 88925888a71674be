#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/semver.h"

// The compiled-in application configuration. Nothing of it is read from a file at run time; the
// product's API host and the update verification key are build settings (CMake cache variables).
namespace dorv::config {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // always empty: the set-up step builds the main window in code
  std::string content_security_policy;
  boost::urls::url dev_server_url;
  std::string page_build_dir;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugin_settings;  // one member per plug-in ("deep-link", "updater")
};

struct PackageInfo {
  std::string name;
  platform::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
};

// The application's version text ("0.1.50").
std::string_view app_version();
// The product's API server host, a build setting.
std::string_view api_host();
// The custom URL scheme of OAuth callbacks.
inline constexpr std::string_view kUrlScheme = "dorv";
inline constexpr std::string_view kIdentifier = "io.dorv.desktop";

// Builds the configuration record. Every input is a constant, so a failure is a defect of the build;
// the start-up code ends the process on it.
Result<AppContext, std::string> app_context();

}  // namespace dorv::config
