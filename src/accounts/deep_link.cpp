#include "accounts/deep_link.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/form_urlencoded.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "platform/url_standard.h"

namespace dorv::accounts {
namespace {

constexpr std::string_view kLogTarget = "dorv_desktop_lib";
constexpr std::size_t kMaxLoggedChars = 200;

// The part of a link that cannot carry a code or a state (before '?' or '#'), printable and bounded,
// with the rest replaced.
std::string redacted_raw(std::string_view text) {
  std::size_t cut = text.find_first_of("?#");
  std::string head(text.substr(0, cut));
  // User information ("user:password@") before the host goes too.
  if (std::size_t slashes = head.find("//"); slashes != std::string::npos) {
    std::size_t authority_end = head.find('/', slashes + 2);
    std::size_t at = head.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
    if (at != std::string::npos && at > slashes) head.replace(slashes + 2, at - slashes - 2, "<redacted>");
  }
  std::string shown;
  for (char c : head) {
    if (shown.size() >= kMaxLoggedChars) break;
    auto u = static_cast<unsigned char>(c);
    shown += u < 0x20 || u == 0x7f ? '?' : c;
  }
  if (cut != std::string_view::npos || text.size() > shown.size()) shown += "<redacted>";
  return shown;
}

// The URL as text with its user information, every query value and the fragment replaced, so codes,
// states and passwords never reach a log.
std::string redacted(const platform::StandardUrl& url) {
  std::string text = url.scheme + ":";
  if (url.host) {
    text += "//";
    if (url.has_userinfo) text += "<redacted>@";
    text += *url.host;
    if (url.port) text += ":" + *url.port;
  }
  text += url.path;
  if (url.query) {
    text += '?';
    bool first = true;
    std::string_view query = *url.query;
    while (true) {
      std::size_t amp = query.find('&');
      std::string_view piece = query.substr(0, amp);
      if (!first) text += '&';
      first = false;
      std::size_t eq = piece.find('=');
      text += std::string(piece.substr(0, eq));
      if (eq != std::string_view::npos) text += "=<redacted>";
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (url.fragment) text += "#<redacted>";
  return text;
}

// Every element parsed as a browser would; nullopt when the payload is not a list of texts or one of
// them is no URL (that one is logged, redacted).
std::optional<std::vector<platform::StandardUrl>> parse_url_list(const nlohmann::json& payload) {
  const nlohmann::json* list = &payload;
  nlohmann::json parsed;
  if (payload.is_string()) {
    parsed = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
    list = &parsed;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<platform::StandardUrl> urls;
  for (const auto& element : *list) {
    if (!element.is_string()) return std::nullopt;
    const auto& text = element.get_ref<const std::string&>();
    auto url = platform::parse_standard_url(text);
    if (!url) {
      log::warn(kLogTarget, "Deep link refused (not a URL): {}", redacted_raw(text));
      return std::nullopt;
    }
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace

void deep_link_handler(platform::Shell& shell, const nlohmann::json& payload) {
  auto urls = parse_url_list(payload);
  if (!urls) return;
  for (const auto& url : *urls) {
    std::string shown = redacted(url);
    log::info(kLogTarget, "Deep link received: {}", shown);
    bool is_callback = url.scheme == "dorv" && url.host == "auth" && !url.port && url.path == "/callback";
    if (!is_callback) {
      log::info(kLogTarget, "Unhandled deep link path: {}", shown);
      continue;
    }
    auto params = platform::parse_form_urlencoded(url.query.value_or(""));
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

}  // namespace dorv::accounts
