#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "platform/result.h"

// The page side of the bridge and the checks the native side makes on every message.
namespace dorv::desktop::gtk {

// Name of the script message handler the user script posts to.
inline constexpr const char* kBridgeHandler = "dorv";

// 32 random bytes in lowercase hex, new for every main window. A failing random source is an error
// (the window is not built), never a retry loop or a weak token.
Result<std::string, std::string> new_bridge_nonce();
// The same from a given source (tests inject a failing one).
Result<std::string, std::string> new_bridge_nonce_from(
    const std::function<Result<void, std::string>(std::span<std::uint8_t>)>& source);

// The addresses the user script is injected into: our two origins. WebKit's patterns cannot name a
// port, so the loopback one covers every port of 127.0.0.1; the native side checks the port itself.
inline constexpr const char* kBridgeScriptAllowList[] = {"http://127.0.0.1/*", "dorv-asset://localhost/*", nullptr};

// The user script injected at document start into the top frame only. It defines
// window.__DORV_BRIDGE__ = { invoke(cmd, args), listen(event, cb) -> unlisten, emit(event, payload) }
// with `nonce` closed over, and the hidden entry point through which native events arrive.
std::string bridge_user_script(std::string_view nonce);

// Body of the function the shell calls (with the arguments `name` and `payload`, a JSON text) to
// deliver one event to the page.
inline constexpr const char* kDeliverEventBody =
    "if (typeof window.__DORV_EVENT__ === 'function') window.__DORV_EVENT__(name, payload);";

// Body of the async function the shell calls before the program quits: the page stores what it still
// holds (a change is written a moment after it is made) and the returned promise settles when it has.
inline constexpr const char* kBeforeQuitBody =
    "if (typeof window.__DORV_BEFORE_QUIT__ === 'function') await window.__DORV_BEFORE_QUIT__(); return null;";

// How long Quit waits for the page to store what it holds before the window goes regardless.
inline constexpr unsigned kBeforeQuitWaitMs = 1000;

// One message of the page: {"nonce", "cmd", "args"}.
struct BridgeMessage {
  std::string nonce;
  std::string cmd;
  nlohmann::json args;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// Constant-time comparison of the nonce a message carries with the window's.
bool nonce_matches(std::string_view carried, std::string_view expected);

// The JSON text the page's promise receives: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string bridge_reply(bool ok, const nlohmann::ordered_json& value_or_error);
// The same for a command's reply; JSON text a command wrote itself goes in as it stands.
std::string bridge_reply(const commands::Reply& reply);

}  // namespace dorv::desktop::gtk
