/*
 * Keeps a count of failed polls per message for one account and provider, and sorts errors by
 * whether they concern the message or the whole page. A step loads the record, reports outcomes to
 * it while it works, and then calls commit, which does the counting and the only write.
 * PageFailures works apart from that record: it holds the first stopping and the first transient
 * error of a page and decides whether the step ends with one.
 */
#include "sync/set_aside.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/log.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

using nlohmann::json;

constexpr std::string_view kFullSyncTarget = "dorv_desktop_lib::sync::full_sync";

// Reads the stored record; an error text when it is not the record this module writes.
Result<void, std::string> read_record(std::string_view text, std::map<std::string, std::uint32_t>& failing,
                                      std::vector<std::string>& set_aside) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed) return make_err(std::move(parsed).error());
  if (!parsed->is_object()) return make_err(std::string("not an object"));
  if (auto it = parsed->find("failing"); it != parsed->end()) {
    if (!it->is_object()) return make_err(std::string("`failing` is not an object"));
    for (const auto& [id, polls] : it->items()) {
      // Entries read before a bad one stay in the output, so a caller must clear both containers
      // after an error, as load does.
      auto n = platform::read_json_integer<std::uint32_t>(polls);
      if (!n) return make_err(std::move(n).error());
      failing[id] = *n;
    }
  }
  if (auto it = parsed->find("set_aside"); it != parsed->end()) {
    if (!it->is_array()) return make_err(std::string("`set_aside` is not an array"));
    for (const auto& id : *it) {
      if (!id.is_string()) return make_err(std::string("`set_aside` holds a non-text"));
      set_aside.push_back(id.get<std::string>());
    }
  }
  return {};
}

}  // namespace

std::string set_aside_key(std::string_view email, std::string_view provider) {
  std::string key = "setaside:";
  key.append(email).append(":").append(provider);
  return key;
}

MessageFailure classify_message_failure(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::Parse: return MessageFailure::Lasting;
    // 503 gives Transient and 400 gives Lasting. check_unauthorized has already given 401 and 429
    // kinds of their own, which fall to Stop below, but a 404 that arrives here counts as Lasting.
    case SyncError::Kind::Http: return error.status >= 500 ? MessageFailure::Transient : MessageFailure::Lasting;
    default: return MessageFailure::Stop;
  }
}

Result<FailedMessages, SyncError> FailedMessages::load(db::DbState& db, std::string_view email,
                                                       std::string_view provider) {
  FailedMessages record;
  record.email_ = email;
  record.provider_ = provider;
  auto stored = kv_get(db, set_aside_key(email, provider));
  if (!stored) return make_err(std::move(stored).error());
  if (!stored.value()) return record;
  if (auto read = read_record(*stored.value(), record.failing_, record.set_aside_); !read) {
    log::warn(kFullSyncTarget, "Damaged record of failing messages for {} dropped: {}", email, read.error());
    record.failing_.clear();
    record.set_aside_.clear();
    // Makes the next commit overwrite the damaged text even when no message changes the record.
    record.changed_ = true;
  }
  return record;
}

bool FailedMessages::is_set_aside(const std::string& id) const {
  return std::find(set_aside_.begin(), set_aside_.end(), id) != set_aside_.end();
}

std::vector<std::string> FailedMessages::next_retries(std::size_t n) const {
  // The end is capped by the list: with 4 set aside and n = 10, all 4 come back. The result is a
  // copy, so stored and still_failing may change the list while a caller walks it.
  return {set_aside_.begin(), set_aside_.begin() + static_cast<std::ptrdiff_t>(std::min(n, set_aside_.size()))};
}

void FailedMessages::stored(const std::string& id) {
  // Dropping the count is what makes it consecutive: after two failed polls and one import, the
  // next failure counts as 1 again. The flag rises only if something was removed, so a poll of
  // plain successes writes nothing.
  changed_ |= failing_.erase(id) > 0;
  failed_now_.erase(id);
  const auto before = set_aside_.size();
  std::erase(set_aside_, id);
  changed_ |= set_aside_.size() != before;
}

void FailedMessages::gone(const std::string& id) { stored(id); }

// Keyed by id, so a message that fails twice before commit counts once, with the later error text.
void FailedMessages::failed(const std::string& id, const SyncError& error) { failed_now_[id] = error.to_string(); }

void FailedMessages::still_failing(const std::string& id) {
  auto it = std::find(set_aside_.begin(), set_aside_.end(), id);
  if (it == set_aside_.end()) return;
  // Moves the id to the back: a, b, c becomes b, c, a when a fails again.
  set_aside_.erase(it);
  set_aside_.push_back(id);
  changed_ = true;
}

Result<std::size_t, SyncError> FailedMessages::commit(db::DbState& db) {
  std::size_t blocking = 0;
  for (const auto& [id, error] : failed_now_) {
    // A message already set aside neither counts again nor blocks its page.
    if (is_set_aside(id)) continue;
    std::uint32_t& polls = failing_[id];
    // Stops at the largest value, because wrapping to 0 would restart the count.
    if (polls < std::numeric_limits<std::uint32_t>::max()) ++polls;
    changed_ = true;
    // With a limit of 3, the first and second failed polls block the page and the third sets the
    // message aside. Each commit counts as one poll.
    if (polls < kPollsBeforeSetAside) {
      ++blocking;
      continue;
    }
    log::warn(kFullSyncTarget, "Message {} of {} set aside after {} failed polls: {}", id, email_, polls, error);
    // `polls` refers into this map entry, so the warning must read it before the erase.
    failing_.erase(id);
    set_aside_.push_back(id);
  }
  // Cleared before the write, so a commit repeated after a failed write does not count the same
  // failures twice; changed_ is still true then, and the record is written again.
  failed_now_.clear();
  if (!changed_) return blocking;
  json record = {{"failing", json::object()}, {"set_aside", set_aside_}};
  for (const auto& [id, polls] : failing_) record["failing"][id] = polls;
  // The replace handler writes invalid UTF-8 as U+FFFD, where the default one would throw.
  DORV_TRY(kv_set(db, set_aside_key(email_, provider_),
                  record.dump(-1, ' ', false, json::error_handler_t::replace)));
  changed_ = false;
  return blocking;
}

std::optional<SyncError> PageFailures::error_to_report(bool stored_any) const {
  auto failure = error();
  if (!failure || !stored_any) return failure;
  const bool poll_must_react =
      failure->kind == SyncError::Kind::AuthRevoked || failure->kind == SyncError::Kind::RateLimited;
  // Once messages were stored, a Network error or a 503 is held back here, while AuthRevoked,
  // RateLimited and Database still end the step.
  return poll_must_react || failure->kind == SyncError::Kind::Database ? failure : std::nullopt;
}

bool PageFailures::add(const SyncError& error) {
  switch (classify_message_failure(error)) {
    case MessageFailure::Stop:
      if (!stop_) stop_ = error;
      return true;
    case MessageFailure::Transient:
      if (!transient_) transient_ = error;
      return false;
    case MessageFailure::Lasting: return false;
  }
  return false;
}

}  // namespace dorv::sync
