#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/contacts.h"
#include "commands/crypto.h"
#include "commands/deferred.h"
#include "commands/invocation.h"
#include "platform/json_reader.h"
#include "platform/result.h"
#include "platform/shell.h"

// Taking a command's arguments out of its invocation, one key at a time, with the texts the page sees:
//   every failure:            "invalid args `{key}` for command `{name}`: {cause}"
//   missing / not an object:  cause "command {name} missing required key {key}"
//   raw byte body:            cause "command {name} expected a value for key {key} but the IPC call used a bytes payload"
//   wrong type or range:      cause = the JSON reader's mismatch text (platform/json_reader.h)
//   state not registered:     cause "{Type} is not available yet: the program has not set it up"
// Threads: any; nothing here keeps state.
namespace dorv::commands {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// Strict readers of the three record arguments (object by key, or array of values in member order).
Result<ContactUpsertPayload, std::string> read_contact_upsert_payload(const nlohmann::json& value);
Result<SaveDeferredSharePayload, std::string> read_save_deferred_share_payload(const nlohmann::json& value);
Result<TlvField, std::string> read_tlv_field(const nlohmann::json& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace detail

// Reads one JSON value as the argument type T: std::string, bool, an integer type, std::vector of any
// of these (a byte string is std::vector<std::uint8_t>), or one of the three records above.
template <class T>
Result<T, std::string> read_arg_value(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return platform::read_json_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return platform::read_json_bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return platform::read_json_integer<T>(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return platform::read_json_bytes(v);
  } else if constexpr (std::is_same_v<T, ContactUpsertPayload>) {
    return read_contact_upsert_payload(v);
  } else if constexpr (std::is_same_v<T, SaveDeferredSharePayload>) {
    return read_save_deferred_share_payload(v);
  } else if constexpr (std::is_same_v<T, TlvField>) {
    return read_tlv_field(v);
  } else {
    static_assert(detail::IsVector<T>::value, "no JSON reader for this argument type");
    using Element = typename T::value_type;
    if (!v.is_array()) return make_err(platform::json_type_error(v, "an array"));
    T out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto element = read_arg_value<Element>(v[i]);
      if (!element) return make_err("element " + std::to_string(i) + ": " + element.error());
      out.push_back(std::move(element).value());
    }
    return out;
  }
}

// The arguments of one invocation. Borrows the shell and the invocation, which must outlive it.
class Args {
 public:
  Args(platform::Shell& shell, const Invocation& invocation) : shell_(shell), invocation_(invocation) {}

  // A required argument: present in the payload object and of type T.
  template <class T>
  Result<T, std::string> required(std::string_view key) const {
    auto value = lookup(key, true);
    if (!value) return make_err(std::move(value).error());
    auto read = read_arg_value<T>(*value.value());
    if (!read) return make_err(invalid_args(invocation_.command, key, read.error()));
    return std::move(read).value();
  }

  // An optional argument: a payload that is not an object, a missing key or null leave it absent.
  template <class T>
  Result<std::optional<T>, std::string> optional(std::string_view key) const {
    auto value = lookup(key, false);
    if (!value) return make_err(std::move(value).error());
    if (value.value() == nullptr || value.value()->is_null()) return std::optional<T>{};
    auto read = read_arg_value<T>(*value.value());
    if (!read) return make_err(invalid_args(invocation_.command, key, read.error()));
    return std::optional<T>{std::move(read).value()};
  }

  // Injected state: the registered T, or an error naming `key`, the command and `type_name`.
  template <class T>
  Result<std::shared_ptr<T>, std::string> state(std::string_view key, std::string_view type_name) const {
    auto object = shell_.states().find<T>();
    if (!object) return make_err(not_registered(key, type_name));
    return object;
  }

 private:
  // The value under `key`; nullptr when it is absent and `required` is false. Fails for a byte body,
  // and for an absent value when `required`.
  Result<const nlohmann::json*, std::string> lookup(std::string_view key, bool required) const;
  std::string not_registered(std::string_view key, std::string_view type_name) const;

  platform::Shell& shell_;
  const Invocation& invocation_;
};

}  // namespace dorv::commands
