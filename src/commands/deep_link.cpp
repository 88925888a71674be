#include "commands/deep_link.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/form_urlencoded.h"
#include "platform/log.h"
#include "platform/shell.h"

namespace dorv::commands {
namespace {

constexpr std::string_view kLogTarget = "dorv_desktop_lib";

std::optional<std::vector<boost::urls::url>> parse_url_list(const nlohmann::json& payload) {
  const nlohmann::json* list = &payload;
  nlohmann::json parsed;
  if (payload.is_string()) {
    parsed = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
    list = &parsed;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<boost::urls::url> urls;
  for (const auto& element : *list) {
    if (!element.is_string()) return std::nullopt;
    auto url = boost::urls::parse_uri(element.get_ref<const std::string&>());
    // Boost.URL accepts a path right after the authority that does not start with '/'; such text
    // is not a URL a browser would hand us.
    if (!url || (url->has_authority() && !url->encoded_path().empty() && !url->encoded_path().starts_with("/")))
      return std::nullopt;
    boost::urls::url normal(*url);
    // Scheme names are case-insensitive and browsers write them in lower case; the host keeps its case.
    std::string scheme(normal.scheme());
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    normal.set_scheme(scheme);
    urls.push_back(std::move(normal));
  }
  return urls;
}

// The URL as text with its user information and every query value replaced, so codes, states and
// passwords never reach a log.
std::string redacted(const boost::urls::url& url) {
  boost::urls::url bare(url);
  bare.remove_query();
  bare.remove_fragment();
  bare.remove_userinfo();
  std::string text(bare.buffer());
  if (url.has_userinfo()) text.insert(bare.scheme().size() + 3, "<redacted>@");  // after "scheme://"
  if (url.has_query()) {
    text += '?';
    bool first = true;
    for (auto param : boost::urls::url_view(url).encoded_params()) {
      if (!first) text += '&';
      first = false;
      text += std::string(param.key);
      if (param.has_value) text += "=<redacted>";
    }
  }
  if (url.has_fragment()) text += "#<redacted>";
  return text;
}

}  // namespace

void deep_link_handler(platform::Shell& shell, const nlohmann::json& payload) {
  auto urls = parse_url_list(payload);
  if (!urls) return;
  for (const auto& url : *urls) {
    std::string shown = redacted(url);
    log::info(kLogTarget, "Deep link received: {}", shown);
    bool is_callback = url.scheme() == "dorv" && url.has_authority() && url.encoded_host() == "auth" &&
                       !url.has_port() && !url.has_userinfo() && url.encoded_path() == "/callback";
    if (!is_callback) {
      log::info(kLogTarget, "Unhandled deep link path: {}", shown);
      continue;
    }
    auto params = platform::parse_form_urlencoded(std::string(url.encoded_query()));
    const std::string* code = platform::find_last(params, "code");
    const std::string* state = platform::find_last(params, "state");
    if (code == nullptr || state == nullptr) {
      log::warn(kLogTarget, "Deep link missing code or state: {}", shown);
      continue;
    }
    const std::string* provider = platform::find_last(params, "provider");
    nlohmann::json event = {{"code", *code}, {"provider", provider ? *provider : std::string()}, {"state", *state}};
    (void)shell.emit("oauth:deep-link", event);
    log::info(kLogTarget, "Emitted oauth:deep-link event");
    shell.show_main_window();
  }
}

}  // namespace dorv::commands
