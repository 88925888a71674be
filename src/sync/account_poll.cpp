/*
 * Runs one polling step for a mail account and turns its outcome into events and a retry delay.
 * Control passes from the back-off check through the token refresh to the provider step, which
 * answers new messages or an error. The stored sync phase picks the step, while the back-off
 * table, shared between polls, carries the failure count from one call to the next.
 */
#include "sync/account_poll.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/shell.h"
#include "sync/gmail_backfill.h"
#include "sync/graph_sync.h"
#include "sync/incremental.h"
#include "sync/message_import.h"
#include "sync/step_context.h"
#include "sync/sync_clock.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib::sync::background";

Result<std::vector<NewMessage>, SyncError> run_provider_step(const StepContext& ctx, bool gmail) {
  const char* provider = gmail ? "gmail" : "outlook";
  SyncPhase phase = load_sync_phase(ctx.db, ctx.email, provider);
  if (phase.kind == SyncPhase::Kind::NotStarted) {
    phase = SyncPhase::backfilling(std::nullopt, 0, std::nullopt);
    // Stored before the provider step starts; if the write fails, the poll ends with that error
    // and no page is fetched.
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, provider, phase));
  }
  // Messages set aside by earlier polls are retried before anything else, in every phase, so a full
  // sync started again retries them too.
  std::vector<NewMessage> retried = retry_set_aside(ctx, provider);
  Result<std::vector<NewMessage>, SyncError> step = std::vector<NewMessage>{};
  if (phase.kind == SyncPhase::Kind::Backfilling) {
    step = gmail ? gmail_backfill(ctx, phase.page_token, phase.messages_fetched, phase.estimated_total)
                 : outlook_sync(ctx, phase.page_token, phase.messages_fetched);
  } else {
    step = gmail ? gmail_history_step(ctx, phase.cursor) : graph_delta_step(ctx, phase.cursor);
  }
  if (!step || retried.empty()) return step;
  // Retried messages go first, then the step's own: 2 retried and 5 fetched give a list of 7,
  // which is also the newCount reported.
  retried.insert(retried.end(), std::make_move_iterator(step->begin()), std::make_move_iterator(step->end()));
  return retried;
}

}  // namespace

bool BackoffTable::waiting(const std::string& key, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  // At exactly retry_at the poll goes ahead. An expired entry stays in the table, so its count
  // carries over to the next failure.
  return it != entries_.end() && now < it->second.retry_at;
}

BackoffTable::Recorded BackoffTable::record_failure(const std::string& key, std::chrono::steady_clock::time_point now,
                                                   std::chrono::seconds at_least) {
  std::lock_guard lock(mu_);
  // An existing entry keeps its count; a new one starts at 0 and becomes 1 below.
  auto [it, inserted] = entries_.try_emplace(key, BackoffEntry{now, 0});
  BackoffEntry& entry = it->second;
  if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
  // The shift gives 2 s for one failure and 4 s for two. Testing for 3 first keeps the shift
  // small, as the count can grow far beyond the width of an int. With at_least at 60 s, a first
  // failure waits 60 s but a third still waits 300 s.
  const std::chrono::seconds wait = std::max(
      at_least, entry.failures >= 3 ? std::chrono::seconds(300) : std::chrono::seconds(1 << entry.failures));
  entry.retry_at = now + wait;
  return {entry, wait};
}

void BackoffTable::clear(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

// Answers a copy, so the caller holds nothing that another thread could change or erase once the
// lock is released.
std::optional<BackoffEntry> BackoffTable::entry(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Result<std::vector<NewMessage>, SyncError> poll_account(db::DbState& db, KeychainTokenStore& tokens,
                                                        const SyncAccount& account, platform::Shell& shell,
                                                        BackoffTable& backoff, const platform::HttpClient& client,
                                                        SyncClock& clock, std::chrono::milliseconds request_timeout) {
  const std::string key = account.provider + ":" + account.email;
  if (backoff.waiting(key, clock.now())) {
    log::debug(kTarget, "Skipping {} — still in backoff", key);
    return std::vector<NewMessage>{};
  }

  auto token = refresh_account_token(tokens, account.email, account.provider);
  if (!token) {
    if (token.error().kind == SyncError::Kind::AuthRevoked)
      (void)shell.emit("oauth:token-revoked", {{"provider", account.provider}, {"email", account.email}});
    return make_err(std::move(token).error());
  }

  Result<std::vector<NewMessage>, SyncError> result = std::vector<NewMessage>{};
  if (account.provider == "yahoo") {
    log::debug(kTarget, "Yahoo poll skipped — IMAP proxy not yet available");
  } else if (account.provider == "gmail" || account.provider == "outlook") {
    StepContext ctx{db, client, shell, clock, account.email, token->access_token, request_timeout};
    result = run_provider_step(ctx, account.provider == "gmail");
  } else {
    result = make_err(SyncError::unknown_provider(account.provider));
  }

  if (result) {
    // Erasing the entry resets the count, so the next failure waits 2 s again.
    backoff.clear(key);
    (void)shell.emit("sync:complete", {{"provider", account.provider},
                                       {"newCount", static_cast<std::uint32_t>(result->size())}});
    return result;
  }

  // Refers into result, which must therefore stay unmoved until the events below have read it.
  const SyncError& error = result.error();
  if (error.kind == SyncError::Kind::AuthRevoked) {
    // The provider refused the token: drop it, so the next poll asks for a new one instead of
    // presenting the refused token again until its expiry.
    tokens.cache(account.provider, account.email, KeychainTokenStore::CachedToken{});
  }
  // Zero for other error kinds or when no delay was given, which leaves the table's own wait in
  // force.
  const std::chrono::seconds asked(error.kind == SyncError::Kind::RateLimited ? error.retry_after.value_or(0) : 0);
  // The clock is read again here, so the wait runs from the failure and not from the start of a
  // possibly long step.
  const auto [entry, backoff_wait] = backoff.record_failure(key, clock.now(), asked);
  const auto wait = backoff_wait.count();
  if (entry.failures >= 3)
    log::warn(kTarget, "Account {} failed {} times — pausing for {}s", key, entry.failures, wait);
  else
    log::debug(kTarget, "Backoff for {}: {} failures, retry in {}s", key, entry.failures, wait);
  (void)shell.emit("sync:error", {{"provider", account.provider},
                                  {"error", error.to_string()},
                                  {"retryable", error.is_retryable()}});
  return result;
}

}  // namespace dorv::sync
