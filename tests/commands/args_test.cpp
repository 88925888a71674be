/*
 * Exercises how command arguments are read out of an IPC payload and pins the error text for many
 * kinds of bad input. Some tests send a whole command through FakeShell and look at the answer;
 * others build an Invocation and ask Args for a single value, or hand JSON straight to the record
 * readers. These routes end in a Result that holds either the value or a message, and the messages
 * are mostly compared as complete strings. Changing the wording in the argument reader therefore
 * means changing the expectations here as well.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "support/fake_shell.h"

using dorv::testing::FakeShell;
using nlohmann::json;
using Answer = dorv::Result<nlohmann::ordered_json, std::string>;

namespace {

// Turns the answer of a command into text that can be compared with an expected error. A missing
// answer or a success comes back as a marker in angle brackets, so an unexpected outcome shows as
// a readable mismatch instead of an attempt to read an error that is not there.
std::string error_of(FakeShell& shell, const std::string& name, const json& payload) {
  auto answer = shell.call(name, payload);
  if (!answer) return "<no answer>";
  if (answer->ok()) return "<ok " + answer->value().dump() + ">";
  return answer->error();
}

// Adds the wrapper shared by argument errors: key `n` of `split_message` with cause C gives
// "invalid args `n` for command `split_message`: C".
std::string invalid(const std::string& name, const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + name + "`: " + cause;
}

}  // namespace

// Arguments the page gets wrong, each with the exact text it sees. Rows that name a later argument
// show that every earlier one was accepted (extraction stops at the first failure, in table order).
TEST(CommandArgs, ArgumentErrorTable) {
  // One shell serves all rows in turn, so a refused call must leave it able to take the next one.
  FakeShell shell;
  const std::string u8 = "an unsigned 8-bit integer";
  const std::string u32 = "an unsigned 32-bit integer";
  // `key` is the argument the message must name, which need not be the only bad one in `payload`.
  // `cause` is the text after the wrapper that invalid() adds.
  struct Case {
    const char* name;
    json payload;
    const char* key;
    std::string cause;
  };
  // In nlohmann JSON a braced list becomes an object when each element is a pair starting with a
  // string, and an array otherwise; json::array() removes the doubt and also gives an empty array,
  // where {} would give null. The limits are tested from both sides: plaintext [0, 255] with n 255
  // gets as far as `k`, while 256 and -1 are refused. A whole number written as 5.0 is still
  // refused, because its JSON type is floating point.
  const Case cases[] = {
      // required string
      {"greet", json::object(), "name", "command greet missing required key name"},
      {"greet", json{{"name", 5}}, "name", "invalid type: integer `5`, expected a string"},
      {"greet", json{{"name", nullptr}}, "name", "invalid type: null, expected a string"},
      {"greet", json{{"Name", "x"}}, "name", "command greet missing required key name"},
      // a payload that is not an object: the first required argument is missing
      {"greet", json::array({"Ada"}), "name", "command greet missing required key name"},
      {"greet", nullptr, "name", "command greet missing required key name"},
      {"greet", "Ada", "name", "command greet missing required key name"},
      // strict unsigned 8-bit integers
      {"split_message", json{{"plaintext", {1}}, {"n", 5.0}}, "n", "invalid type: floating point `5.0`, expected " + u8},
      {"split_message", json{{"plaintext", {1}}, {"n", 256}}, "n",
       "invalid value: integer `256`, expected " + u8 + " (0 to 255)"},
      {"split_message", json{{"plaintext", {1}}, {"n", -1}}, "n",
       "invalid value: integer `-1`, expected " + u8 + " (0 to 255)"},
      {"split_message", json{{"plaintext", {1}}, {"n", "3"}}, "n", "invalid type: a string, expected " + u8},
      {"split_message", json{{"plaintext", {0, 255}}, {"n", 255}, {"k", true}}, "k",
       "invalid type: boolean `true`, expected " + u8},
      // the first failing argument is reported; later ones are not examined
      {"split_message", json{{"n", 300}}, "plaintext", "command split_message missing required key plaintext"},
      // byte strings are arrays of integers 0..255, never texts or base64
      {"split_message", json{{"plaintext", "AAEC"}}, "plaintext",
       "invalid type: a string, expected a byte string (an array of integers 0 to 255)"},
      {"split_message", json{{"plaintext", {0, 256}}}, "plaintext",
       "byte string element 1: invalid value: integer `256`, expected " + u8 + " (0 to 255)"},
      {"split_message", json{{"plaintext", {1.5}}}, "plaintext",
       "byte string element 0: invalid type: floating point `1.5`, expected " + u8},
      // unsigned 32-bit extremes inside arrays; arrays of byte strings
      {"reconstruct_message",
       json{{"shares", {{0, 255}, json::array()}}, {"indices", {0, 4294967295u}}, {"n", 2}, {"k", 2},
            {"hmacKey", json::array()}, {"hmacSignature", 5}},
       "hmacSignature", "invalid type: integer `5`, expected a byte string (an array of integers 0 to 255)"},
      {"reconstruct_message", json{{"shares", {{1}}}, {"indices", {4294967296u}}}, "indices",
       "element 0: invalid value: integer `4294967296`, expected " + u32 + " (0 to 4294967295)"},
      {"reconstruct_message", json{{"shares", {"AAEC"}}}, "shares",
       "element 0: invalid type: a string, expected a byte string (an array of integers 0 to 255)"},
      // arrays of records, in object or array form
      {"tlv_encode", json{{"fields", {{{"field_type", 1}, {"value", {1, 2}}}, json::array({2, {3}}), 7}}}, "fields",
       "element 2: invalid type: integer `7`, expected TlvField"},
      {"tlv_encode", json{{"fields", {{{"field_type", 1}}}}}, "fields", "element 0: missing member `value` of TlvField"},
      {"tlv_encode", json{{"fields", {json::array({1})}}}, "fields",
       "element 0: invalid length 1, expected TlvField with 2 elements"},
      {"tlv_encode", json{{"fields", {{{"field_type", 256}, {"value", json::array()}}}}}, "fields",
       "element 0: member `field_type` of TlvField: invalid value: integer `256`, expected " + u8 + " (0 to 255)"},
      // required strings of the account commands
      {"disconnect_account", json{{"provider", "gmail"}, {"email", nullptr}}, "email",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    // Many rows share a command name, so the payload is printed to tell which row failed.
    EXPECT_EQ(error_of(shell, c.name, c.payload), invalid(c.name, c.key, c.cause)) << c.name << " " << c.payload.dump();
  }
}

TEST(CommandArgs, OptionalArgumentsNullOrMissingAreAbsentOthersStrict) {
  // optional_limit replaces the payload before each read. Args works on the Invocation directly,
  // so the get_cached_inbox command does not run and its name serves the error text.
  dorv::commands::Invocation inv{"get_cached_inbox", json::object(), nullptr};
  FakeShell shell;
  // The result has two layers: the outer Result tells whether reading succeeded, and the optional
  // inside tells whether the argument was present.
  auto optional_limit = [&](json payload) {
    inv.payload = std::move(payload);
    return dorv::commands::Args(shell, inv).optional<std::uint32_t>("limit");
  };
  // absent: missing key, null, or a payload that is not an object
  for (const json& payload : {json::object(), json{{"limit", nullptr}}, json::array({5}), json(nullptr), json("5")}) {
    auto r = optional_limit(payload);
    // ASSERT leaves the test here on failure, so value() below is not called on a result that
    // holds an error.
    ASSERT_TRUE(r.ok()) << payload.dump() << " " << r.error();
    EXPECT_EQ(r.value(), std::nullopt) << payload.dump();
  }
  // Zero must come back as a present value and not as an absent one; 4294967295 is 2^32 - 1, the
  // largest value the type holds.
  EXPECT_EQ(optional_limit(json{{"limit", 0}}).value(), 0u);
  EXPECT_EQ(optional_limit(json{{"limit", 4294967295u}}).value(), 4294967295u);
  // An integer outside the range gives "invalid value" together with the range, while a wrong JSON
  // type gives "invalid type" without it. 1e2 is a double, so the message shows `100.0`, the way
  // the number is written back as JSON, and not the spelling used here.
  const std::pair<json, std::string> refused[] = {
      {-1, "invalid value: integer `-1`, expected an unsigned 32-bit integer (0 to 4294967295)"},
      {1.5, "invalid type: floating point `1.5`, expected an unsigned 32-bit integer"},
      {5.0, "invalid type: floating point `5.0`, expected an unsigned 32-bit integer"},
      {1e2, "invalid type: floating point `100.0`, expected an unsigned 32-bit integer"},
      {4294967296u, "invalid value: integer `4294967296`, expected an unsigned 32-bit integer (0 to 4294967295)"},
      {"5", "invalid type: a string, expected an unsigned 32-bit integer"},
  };
  for (const auto& [value, cause] : refused) {
    auto r = optional_limit(json{{"limit", value}});
    ASSERT_FALSE(r.ok()) << value.dump();
    EXPECT_EQ(r.error(), "invalid args `limit` for command `get_cached_inbox`: " + cause);
  }
}

TEST(CommandArgs, BytesPayloadFailsEveryPayloadArgument) {
  FakeShell shell;
  // The callback writes into this promise by reference, so the promise must stay alive until get()
  // returns. get() also blocks until the callback has run.
  std::promise<Answer> answered;
  shell.call_async("greet", std::vector<std::uint8_t>{1, 2, 3}, [&](Answer a) { answered.set_value(std::move(a)); });
  auto a = answered.get_future().get();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call "
            "used a bytes payload");

  // Even an empty byte vector counts as a bytes payload. The optional read then fails, whereas a
  // JSON payload that is not an object makes the same argument absent.
  dorv::commands::Invocation inv{"get_cached_inbox", std::vector<std::uint8_t>{}, nullptr};
  auto limit = dorv::commands::Args(shell, inv).optional<std::uint32_t>("limit");
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(limit.error(),
            "invalid args `limit` for command `get_cached_inbox`: command get_cached_inbox expected a value for key "
            "limit but the IPC call used a bytes payload");
  // Commands without payload arguments do not look at the payload at all.
  std::promise<Answer> version;
  shell.call_async("get_app_version", std::vector<std::uint8_t>{9}, [&](Answer v) { version.set_value(std::move(v)); });
  EXPECT_EQ(version.get_future().get().value(), "0.1.50");
}

TEST(CommandArgs, SignedAndUnsigned64BitExtremes) {
  FakeShell shell;
  dorv::commands::Invocation inv{"x", json::object(), nullptr};
  // Reads one JSON value as both 64-bit types. Both reads use the same Args, so the first must
  // leave the value in place for the second.
  auto read = [&](json v) {
    inv.payload = json{{"v", std::move(v)}};
    dorv::commands::Args args(shell, inv);
    return std::make_pair(args.required<std::int64_t>("v"), args.required<std::uint64_t>("v"));
  };
  // -2^63 fits the signed type and is refused by the unsigned one because it is negative.
  auto min = read(json(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(min.first.value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(min.second.ok());
  // 2^64 - 1 is above the signed maximum of 2^63 - 1, so here the signed read is the one that
  // fails.
  auto max = read(json(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(max.first.ok());
  EXPECT_EQ(max.second.value(), std::numeric_limits<std::uint64_t>::max());
  // One past either end is read as a floating point number by the JSON parser and refused as such.
  for (const char* text : {"-9223372036854775809", "18446744073709551616"}) {
    // These numbers fit no 64-bit integer type, so they are parsed from text instead of being
    // written as C++ literals.
    auto past = read(json::parse(text));
    // A fragment is matched because the rest of the message contains the rounded floating point
    // number.
    EXPECT_NE(past.first.error().find("invalid type: floating point"), std::string::npos) << past.first.error();
    EXPECT_NE(past.second.error().find("invalid type: floating point"), std::string::npos) << past.second.error();
  }
}

TEST(CommandArgs, ContactRecordInObjectOrArrayForm) {
  // Twelve of the thirteen members are given, plus one unknown key. `lastContacted` is left out
  // and `securityTier` is null, and both must read as absent; `extra` must not cause an error.
  json object = {{"id", "c1"},           {"email", "a@b.c"},       {"displayName", "A"}, {"isDorvUser", true},
                 {"securityTier", nullptr}, {"accountCount", 2},     {"avatarColor", "#fff"}, {"source", "manual"},
                 {"isEnterprise", false},   {"channels", "[]"},      {"frequency", 3},     {"exchangeCount", 4},
                 {"extra", "ignored"}};
  auto c = dorv::commands::read_contact_upsert_payload(object);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->display_name, "A");
  EXPECT_EQ(c->security_tier, std::nullopt);
  EXPECT_EQ(c->last_contacted, std::nullopt);
  EXPECT_EQ(c->exchange_count, 4);

  // In array form the position decides the member, so all 13 elements are needed. The eleventh,
  // 1700000000000, is the last-contacted time between channels and frequency, and it does not fit
  // in 32 bits.
  json array = {"c1", "a@b.c", "A", true, "green", 2, "#fff", "manual", false, "[]", 1700000000000, 3, 4};
  auto a = dorv::commands::read_contact_upsert_payload(array);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->security_tier, "green");
  EXPECT_EQ(a->last_contacted, 1700000000000);

  // An empty object reports the first member, `id`, and a short array is refused by its length
  // before any element is blamed.
  const std::pair<json, std::string> refused[] = {
      {json::object(), "missing member `id` of ContactUpsertPayload"},
      {"x", "invalid type: a string, expected ContactUpsertPayload"},
      {json::array({"c1"}), "invalid length 1, expected ContactUpsertPayload with 13 elements"},
  };
  for (const auto& [value, text] : refused)
    EXPECT_EQ(dorv::commands::read_contact_upsert_payload(value).error(), text);
  // Each variant changes one member of a copy of the valid object, so the error can come from that
  // member alone. The number 1 is not taken as true.
  json number_bool = object;
  number_bool["isDorvUser"] = 1;
  EXPECT_EQ(dorv::commands::read_contact_upsert_payload(number_bool).error(),
            "member `isDorvUser` of ContactUpsertPayload: invalid type: integer `1`, expected a boolean");
  // 2147483648 is 2^31, one more than the largest signed 32-bit value.
  json wide = object;
  wide["accountCount"] = 2147483648LL;
  EXPECT_EQ(dorv::commands::read_contact_upsert_payload(wide).error(),
            "member `accountCount` of ContactUpsertPayload: invalid value: integer `2147483648`, expected a signed "
            "32-bit integer (-2147483648 to 2147483647)");
}

TEST(CommandArgs, DeferredShareRecord) {
  // The share index is the lowest signed 32-bit value and the share data is an empty array; both
  // must be accepted.
  json share = {{"id", "s"},       {"shareUuid", "u"}, {"recipientEmail", "r@x"}, {"senderEmail", "s@x"},
                {"shareIndex", -2147483648LL}, {"totalShares", 3}, {"threshold", 2}, {"encryptedShareData", json::array()}};
  auto s = dorv::commands::read_save_deferred_share_payload(share);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->share_index, -2147483648LL);
  EXPECT_TRUE(s->encrypted_share_data.empty());
  // The other members stay valid, so the error has to be about the share data, which must be an
  // array even when the text looks like encoded bytes.
  share["encryptedShareData"] = "AAEC";
  EXPECT_EQ(dorv::commands::read_save_deferred_share_payload(share).error(),
            "member `encryptedShareData` of SaveDeferredSharePayload: invalid type: a string, expected a byte string "
            "(an array of integers 0 to 255)");
}
