#include "sync/gmail_backfill.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "config/endpoints.h"
#include "db/storage.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/percent_encode.h"
#include "sync/backfill_events.h"
#include "sync/gmail.h"
#include "sync/provider_request.h"
#include "sync/step_context.h"
#include "sync/sync_clock.h"

namespace dorv::sync {
namespace {

constexpr std::string_view kFullSyncTarget = "dorv_desktop_lib::sync::full_sync";
constexpr std::uint64_t kBytesPerMb = 1'048'576;
constexpr std::uint64_t kGiB = 1'073'741'824;

std::optional<std::string> kv_or_none(db::DbState& db, std::string_view key) {
  auto v = kv_get(db, key);
  return v ? std::move(v).value() : std::nullopt;
}

// What one fetch task brings back: the response (status, headers, body) or why there is none.
struct FetchOutcome {
  std::optional<Result<platform::HttpResponse, SyncError>> result;  // none: the task itself failed
  std::string task_error;
};

std::string status_text(long status) {
  switch (status) {
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 410: return "410 Gone";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(status);
  }
}

}  // namespace

std::uint64_t storage_cap_bytes(const std::optional<std::string>& cap_mb,
                                const std::optional<std::string>& cap_preset) {
  if (cap_mb) {
    if (auto mb = db::parse_unsigned_decimal(*cap_mb)) {
      if (*mb > std::numeric_limits<std::uint64_t>::max() / kBytesPerMb) return std::numeric_limits<std::uint64_t>::max();
      return *mb * kBytesPerMb;
    }
  }
  const std::string preset = cap_preset.value_or("10gb");
  if (preset == "2gb") return 2 * kGiB;
  if (preset == "5gb") return 5 * kGiB;
  if (preset == "10gb") return 10 * kGiB;
  if (preset == "25gb") return 25 * kGiB;
  if (preset == "50gb") return 50 * kGiB;
  return 0;
}

std::optional<std::uint64_t> storage_pause_percent(db::DbState& db) {
  // The preset is read only when cap_mb does not decide.
  auto cap_mb = kv_or_none(db, "storage.cap_mb");
  const std::uint64_t cap = cap_mb && db::parse_unsigned_decimal(*cap_mb)
                                ? storage_cap_bytes(cap_mb, std::nullopt)
                                : storage_cap_bytes(std::nullopt, kv_or_none(db, "storage.cap_preset"));
  if (cap == 0) return std::nullopt;
  auto used_text = kv_or_none(db, "storage.current_db_bytes");
  const std::uint64_t used = used_text ? db::parse_unsigned_decimal(*used_text).value_or(0) : 0;
  __extension__ typedef unsigned __int128 U;
  if (U(used) <= U(cap) * 9 / 10) return std::nullopt;
  return static_cast<std::uint64_t>(U(used) * 100 / U(cap));
}

Result<std::vector<NewMessage>, SyncError> gmail_backfill(const StepContext& ctx,
                                                          const std::optional<std::string>& page_token,
                                                          std::uint64_t messages_fetched,
                                                          std::optional<std::uint64_t> estimated_total) {
  if (auto percent = storage_pause_percent(ctx.db)) {
    log::info(kFullSyncTarget, "Gmail backfill paused: storage at {}% of cap", *percent);
    return std::vector<NewMessage>{};
  }

  const std::string base = config::gmail_api_base();
  std::string list_url = base + "/gmail/v1/users/me/messages?maxResults=" + std::to_string(kGmailPageSize);
  if (page_token) list_url += "&pageToken=" + platform::percent_encode(*page_token);
  auto list_response = provider_get_ok(ctx, list_url);
  if (!list_response) return make_err(std::move(list_response).error());
  auto page = parse_gmail_message_list(list_response->body);
  if (!page) return make_err(SyncError::parse(std::move(page).error()));

  const std::uint64_t estimate = page->result_size_estimate.value_or(estimated_total.value_or(0));
  const std::vector<GmailMessageRef> refs = page->messages.value_or(std::vector<GmailMessageRef>{});

  std::vector<NewMessage> stored;
  for (std::size_t start = 0; start < refs.size(); start += kGmailFetchesInFlight) {
    const std::size_t end = std::min(refs.size(), start + kGmailFetchesInFlight);
    std::vector<FetchOutcome> outcomes(end - start);
    {
      // Every task owns copies of what it uses; leaving this scope (also on an early return) waits for
      // the tasks still running, each bounded by the client's time-outs.
      std::vector<std::jthread> tasks;
      tasks.reserve(end - start);
      for (std::size_t i = start; i < end; ++i) {
        tasks.emplace_back([&ctx, &slot = outcomes[i - start], url = base + gmail_message_path(refs[i].id)] {
          try {
            slot.result = provider_get(ctx, url);
          } catch (const std::exception& e) {
            slot.task_error = e.what();
          }
        });
      }
      for (std::size_t i = start; i < end; ++i) {
        tasks[i - start].join();
        FetchOutcome& outcome = outcomes[i - start];
        const std::string& id = refs[i].id;
        if (!outcome.result) {
          log::warn(kFullSyncTarget, "Gmail backfill: task failed: {}", outcome.task_error);
          return make_err(SyncError::network("task failed: " + outcome.task_error));
        }
        if (!*outcome.result) {
          log::warn(kFullSyncTarget, "Gmail backfill: fetch {} failed: {}", id, outcome.result->error().text);
          return make_err(std::move(*outcome.result).error());
        }
        const platform::HttpResponse& response = outcome.result->value();
        if (response.status < 200 || response.status > 299) {
          log::warn(kFullSyncTarget, "Gmail backfill: msg {} status {}", id, status_text(response.status));
          if (response.status == 404) continue;  // gone since the list was read
          DORV_TRY(check_unauthorized(response.status));
        }
        auto message = fetch_gmail_message(response);
        if (!message) {
          log::warn(kFullSyncTarget, "Gmail backfill: parse {} failed: {}", id, message.error());
          continue;
        }
        auto row = store_gmail_message(ctx.db, *message);
        if (!row) return make_err(std::move(row).error());
        stored.push_back(std::move(row).value());
      }
    }
    ctx.clock.sleep(kGmailChunkPause);
  }

  const std::uint64_t fetched = messages_fetched + stored.size();
  emit_backfill_progress(ctx.shell, "gmail", ctx.email, fetched, estimate);

  if (page->next_page_token) {
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail",
                              SyncPhase::backfilling(*page->next_page_token, fetched, estimate)));
    return stored;
  }

  auto profile = provider_get_ok(ctx, base + "/gmail/v1/users/me/profile");
  if (!profile) return make_err(std::move(profile).error());
  auto history_id = parse_gmail_profile_history_id(profile->body);
  if (!history_id) return make_err(SyncError::parse(std::move(history_id).error()));
  DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::incremental(history_id.value())));
  emit_backfill_complete(ctx.shell, "gmail", ctx.email, fetched);
  log::info(kFullSyncTarget, "Gmail backfill complete: {} messages for {}", fetched, ctx.email);
  return stored;
}

}  // namespace dorv::sync
