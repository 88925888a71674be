#include "commands/backfill.h"

#include <optional>

#include "db/db_state.h"
#include "db/kv_read.h"
#include "platform/json_reader.h"

namespace dorv::commands {

namespace {

using nlohmann::ordered_json;

// A stored phase as this command reports it. Read like the synchroniser's SyncPhase, except that a
// Backfilling without "messages_fetched" is still Backfilling (with nothing fetched reported).
struct Phase {
  enum class Kind { NotStarted, Backfilling, Incremental } kind = Kind::NotStarted;
  std::optional<std::uint64_t> fetched;
  std::optional<std::uint64_t> estimated_total;
};

// An optional non-negative 64-bit integer member: absent and null read as absent; anything else
// that is not such an integer is an error.
bool read_count(const nlohmann::json& object, const char* key, std::optional<std::uint64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  auto value = platform::read_json_integer<std::uint64_t>(*it);
  if (!value) return false;
  out = *value;
  return true;
}

// The stored phase, or std::nullopt when it cannot be read (which reports as not started).
std::optional<Phase> read_phase(const std::string& text) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto tag = object.find("phase");
  if (tag == object.end() || !tag->is_string()) return std::nullopt;
  Phase phase;
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "NotStarted") return phase;
  if (name == "Backfilling") {
    phase.kind = Phase::Kind::Backfilling;
    auto token = object.find("page_token");
    if (token != object.end() && !token->is_null() && !token->is_string()) return std::nullopt;
    if (!read_count(object, "messages_fetched", phase.fetched)) return std::nullopt;
    if (!read_count(object, "estimated_total", phase.estimated_total)) return std::nullopt;
    return phase;
  }
  if (name == "Incremental") {
    auto cursor = object.find("cursor");
    if (cursor == object.end() || !cursor->is_string()) return std::nullopt;
    phase.kind = Phase::Kind::Incremental;
    return phase;
  }
  return std::nullopt;
}

ordered_json count_or_null(const std::optional<std::uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

CommandResult get_backfill_status(db::DbState& db) {
  auto out = ordered_json::array();
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  db::Connection& conn = guard.value().connection();
  auto stmt = conn.prepare("SELECT account_email, provider FROM sync_state ORDER BY created_at ASC");
  if (!stmt) return make_err("prepare: " + stmt.error());
  std::vector<std::pair<std::string, std::string>> accounts;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;  // a failing step ends the list like the last row
    auto email = stmt->get_text(0);
    auto provider = stmt->get_text(1);
    if (email && provider) accounts.emplace_back(std::move(email).value(), std::move(provider).value());
  }
  for (const auto& [email, provider] : accounts) {
    Phase phase;
    if (auto stored = db::read_kv_value(conn, "fullsync:" + email + ":" + provider + ":phase")) {
      phase = read_phase(*stored).value_or(Phase{});
    }
    ordered_json status;
    status["email"] = email;
    status["provider"] = provider;
    switch (phase.kind) {
      case Phase::Kind::NotStarted: status["phase"] = "not_started"; break;
      case Phase::Kind::Backfilling: status["phase"] = "backfilling"; break;
      case Phase::Kind::Incremental: status["phase"] = "incremental"; break;
    }
    const bool backfilling = phase.kind == Phase::Kind::Backfilling;
    status["fetched"] = backfilling ? count_or_null(phase.fetched) : ordered_json(nullptr);
    status["estimatedTotal"] = backfilling ? count_or_null(phase.estimated_total) : ordered_json(nullptr);
    out.push_back(std::move(status));
  }
  return out;
}

}  // namespace dorv::commands
