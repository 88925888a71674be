/*
 * Builds the page's half of the message bridge, and checks and encodes what crosses it. The nonce
 * is written into the user script, whose invoke sends it back inside each message;
 * parse_bridge_message takes that text apart and nonce_matches compares the nonce. bridge_reply
 * produces the text from which invoke resolves or rejects its promise.
 */
#include "desktop/gtk/bridge.h"

#include <array>
#include <cstdio>

#include <openssl/crypto.h>

#include "platform/hex.h"
#include "platform/random.h"

namespace dorv::desktop::gtk {

Result<std::string, std::string> new_bridge_nonce_from(
    const std::function<Result<void, std::string>(std::span<std::uint8_t>)>& source) {
  std::array<std::uint8_t, 32> bytes{};
  // On failure the error is passed on, so the zero-filled buffer never becomes a token. On success
  // 32 bytes give 64 hex characters.
  if (auto filled = source(bytes); !filled) return make_err(filled.error());
  return platform::hex_encode(bytes);
}

Result<std::string, std::string> new_bridge_nonce() {
  return new_bridge_nonce_from([](std::span<std::uint8_t> out) { return platform::random_bytes(out); });
}

// The script keeps its own references to postMessage, JSON.parse and JSON.stringify, so page code
// that replaces them later does not change invoke. listen stores the callback before telling the
// native side, and the same id later serves as eventId for unlisten. deliver walks a copy of the
// callbacks, so one may unsubscribe during delivery, and one that throws does not stop the rest.
std::string bridge_user_script(std::string_view nonce) {
  // The nonce is hex, so it needs no escaping inside the string literal.
  std::string script = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__DORV_BRIDGE__) return;
  const nonce = '@NONCE@';
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    let body;
    try {
      body = stringify({ nonce, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(body).then((reply) => {
      const r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, cb) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, cb);
    invoke('plugin:event|listen', { event: name, handler: id }).catch((e) => console.error('[Dorv] listen:', e));
    return () => {
      const m = listeners.get(name);
      if (m && m.delete(id)) {
        invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      }
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function deliver(name, payloadText) {
    const m = listeners.get(name);
    if (!m) return;
    const payload = parse(payloadText);
    for (const cb of Array.from(m.values())) {
      try {
        cb(payload);
      } catch (e) {
        console.error('[Dorv] event listener failed:', e);
      }
    }
  }

  const hidden = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__DORV_BRIDGE__', { ...hidden, value: Object.freeze({ invoke, listen, emit }) });
  Object.defineProperty(window, '__DORV_EVENT__', { ...hidden, value: deliver });
})();
)JS";
  auto put = [&](std::string_view key, std::string_view value) {
    // The search resumes behind the inserted text, so a value that contained the key could not
    // make this loop endless.
    for (auto pos = script.find(key); pos != std::string::npos; pos = script.find(key, pos + value.size()))
      script.replace(pos, key.size(), value);
  };
  put("@NONCE@", nonce);
  put("@HANDLER@", kBridgeHandler);
  return script;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (text.size() > 64 * 1024 * 1024) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which the is_object test rejects
  // along with arrays and scalars.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto nonce = j.find("nonce");
  auto cmd = j.find("cmd");
  if (nonce == j.end() || !nonce->is_string() || cmd == j.end() || !cmd->is_string()) return std::nullopt;
  BridgeMessage m{nonce->get<std::string>(), cmd->get<std::string>(), nlohmann::json::object()};
  // args may be of any JSON type, null included; only when absent does it stay the empty object.
  if (auto args = j.find("args"); args != j.end()) m.args = std::move(*args);
  return m;
}

bool nonce_matches(std::string_view carried, std::string_view expected) {
  // An empty expected nonce matches nothing, not even an empty carried one. The lengths must agree
  // first, because CRYPTO_memcmp reads expected.size() bytes from both.
  return !expected.empty() && carried.size() == expected.size() &&
         CRYPTO_memcmp(carried.data(), expected.data(), expected.size()) == 0;
}

std::string bridge_reply(bool ok, const nlohmann::ordered_json& value_or_error) {
  nlohmann::ordered_json j;
  j["ok"] = ok;
  j[ok ? "value" : "error"] = value_or_error;
  // Invalid UTF-8 in a string is replaced by U+FFFD; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_reply(const commands::Reply& reply) {
  if (!reply) return bridge_reply(false, reply.error());
  // The text is not parsed again, so it must be one valid JSON value or the page's parse fails:
  // [1,2] becomes {"ok":true,"value":[1,2]}.
  if (const auto* text = std::get_if<commands::JsonText>(&reply.value())) {
    constexpr std::string_view kHead = R"({"ok":true,"value":)";
    std::string out;
    out.reserve(kHead.size() + text->text.size() + 1);
    out.append(kHead).append(text->text).push_back('}');
    return out;
  }
  return bridge_reply(true, std::get<nlohmann::ordered_json>(reply.value()));
}

}  // namespace dorv::desktop::gtk
