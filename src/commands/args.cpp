/*
 * Takes typed values out of a command's JSON payload and words the errors for those that cannot be
 * taken. A lookup first finds the raw value under a key; the Args templates then pass it to a
 * reader for the wanted type and wrap a reader's mismatch text with the key and command name. The
 * record readers here check the shape of the whole record, then fill a struct member by member and
 * stop at the first mismatch. No state is kept between calls, and the results of a lookup point
 * into the invocation's own payload.
 */
#include "commands/args.h"

namespace dorv::commands {

using nlohmann::json;
using platform::JsonRecord;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

// Keeps apart three outcomes: an error, a null pointer for an absent optional key, and a pointer
// to the value found. A key holding JSON null counts as found here, so optional() turns it into an
// absent value while required() passes it to the type's reader.
Result<const json*, std::string> Args::lookup(std::string_view key, bool required) const {
  const std::string& name = invocation_.command;
  const auto* body = std::get_if<json>(&invocation_.payload);
  if (body == nullptr) {
    return make_err(invalid_args(name, key,
                                 "command " + name + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload"));
  }
  // Stays null for a payload that is not an object, so such a payload is handled just like a
  // missing key.
  const json* value = nullptr;
  if (body->is_object()) {
    auto it = body->find(key);
    // Points into the payload held by the invocation, not to a copy, so it is valid only while
    // that invocation lives.
    if (it != body->end()) value = &*it;
  }
  if (value == nullptr && required)
    return make_err(invalid_args(name, key, "command " + name + " missing required key " + std::string(key)));
  return value;
}

std::string Args::not_registered(std::string_view key, std::string_view type_name) const {
  return invalid_args(invocation_.command, key,
                      std::string(type_name) + " is not available yet: the program has not set it up");
}

namespace {

// Moves the value of a member read into `out`, or answers the error.
template <class T>
bool take(Result<T, std::string> read, T& out, std::string& error) {
  // On failure `out` keeps its old value and `error` gets the text; false then ends the caller's
  // || chain.
  if (!read) {
    error = std::move(read).error();
    return false;
  }
  out = std::move(read).value();
  return true;
}

}  // namespace

// The name list must stay in member order, because a record may also arrive as an array whose
// values are matched by position.
Result<ContactUpsertPayload, std::string> read_contact_upsert_payload(const json& value) {
  JsonRecord r(value, "ContactUpsertPayload",
               {"id", "email", "displayName", "isDorvUser", "securityTier", "accountCount", "avatarColor", "source",
                "isEnterprise", "channels", "lastContacted", "frequency", "exchangeCount"});
  // Runs before the member reads, so a record of the wrong shape is refused as a whole.
  DORV_TRY(r.check());
  ContactUpsertPayload c;
  std::string e;
  auto str = platform::read_json_string;
  auto boolean = platform::read_json_bool;
  auto i32 = platform::read_json_integer<std::int32_t>;
  auto i64 = platform::read_json_integer<std::int64_t>;
  // The || chain stops at the first failing member, so `e` holds that member's error and later
  // ones are not read. The half-filled struct is dropped.
  if (!take(r.required("id", str), c.id, e) || !take(r.required("email", str), c.email, e) ||
      !take(r.required("displayName", str), c.display_name, e) ||
      !take(r.required("isDorvUser", boolean), c.is_dorv_user, e) ||
      !take(r.optional("securityTier", str), c.security_tier, e) ||
      !take(r.required("accountCount", i32), c.account_count, e) ||
      !take(r.required("avatarColor", str), c.avatar_color, e) || !take(r.required("source", str), c.source, e) ||
      !take(r.required("isEnterprise", boolean), c.is_enterprise, e) ||
      !take(r.required("channels", str), c.channels, e) ||
      !take(r.optional("lastContacted", i64), c.last_contacted, e) ||
      !take(r.required("frequency", i32), c.frequency, e) ||
      !take(r.required("exchangeCount", i32), c.exchange_count, e))
    return make_err(std::move(e));
  return c;
}

Result<SaveDeferredSharePayload, std::string> read_save_deferred_share_payload(const json& value) {
  JsonRecord r(value, "SaveDeferredSharePayload",
               {"id", "shareUuid", "recipientEmail", "senderEmail", "shareIndex", "totalShares", "threshold",
                "encryptedShareData"});
  DORV_TRY(r.check());
  SaveDeferredSharePayload s;
  std::string e;
  auto str = platform::read_json_string;
  auto i32 = platform::read_json_integer<std::int32_t>;
  if (!take(r.required("id", str), s.id, e) || !take(r.required("shareUuid", str), s.share_uuid, e) ||
      !take(r.required("recipientEmail", str), s.recipient_email, e) ||
      !take(r.required("senderEmail", str), s.sender_email, e) ||
      !take(r.required("shareIndex", i32), s.share_index, e) ||
      !take(r.required("totalShares", i32), s.total_shares, e) ||
      !take(r.required("threshold", i32), s.threshold, e) ||
      !take(r.required("encryptedShareData", platform::read_json_bytes), s.encrypted_share_data, e))
    return make_err(std::move(e));
  return s;
}

// The type must fit in eight bits: 255 is accepted and 256 is an error. Unlike the other two
// records, this one has a key in snake case.
Result<TlvField, std::string> read_tlv_field(const json& value) {
  JsonRecord r(value, "TlvField", {"field_type", "value"});
  DORV_TRY(r.check());
  TlvField f;
  std::string e;
  if (!take(r.required("field_type", platform::read_json_integer<std::uint8_t>), f.field_type, e) ||
      !take(r.required("value", platform::read_json_bytes), f.value, e))
    return make_err(std::move(e));
  return f;
}

}  // namespace dorv::commands
