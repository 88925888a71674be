#include "sync/gmail_backfill.h"

#include <algorithm>
#include <limits>

#include "config/endpoints.h"
#include "db/storage.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/percent_encode.h"
#include "sync/backfill_events.h"
#include "sync/gmail.h"
#include "sync/gmail_batch.h"
#include "sync/message_import.h"
#include "sync/provider_request.h"
#include "sync/set_aside.h"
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

  auto failures = FailedMessages::load(ctx.db, ctx.email, "gmail");
  if (!failures) return make_err(std::move(failures).error());

  // A page fetched again after an interruption skips what is already stored (rows are written whole),
  // so only what failed is asked for again. Set-aside messages are retried by the poll, not here.
  std::vector<std::string> ids;
  ids.reserve(refs.size());
  for (const GmailMessageRef& ref : refs) ids.push_back(ref.id);
  auto known = messages_stored(ctx.db, ids);
  if (!known) return make_err(std::move(known).error());
  std::vector<std::size_t> wanted;
  std::uint64_t present = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (failures->is_set_aside(refs[i].id)) continue;
    if (known.value()[i]) {
      failures->stored(refs[i].id);
      ++present;
    } else {
      wanted.push_back(i);
    }
  }

  // The page's messages are read chunk by chunk and stored together, in one transaction, once the last
  // chunk is read: a crash before that leaves none of them stored and the phase where it was, so the page
  // is fetched again and nothing is skipped.
  std::vector<MessageWrite> page_writes;
  PageFailures page_failures;
  for (std::size_t start = 0; start < wanted.size() && !page_failures.stopped(); start += kGmailFetchesInFlight) {
    const std::size_t end = std::min(wanted.size(), start + kGmailFetchesInFlight);
    std::vector<std::string> paths;
    paths.reserve(end - start);
    for (std::size_t w = start; w < end; ++w) paths.push_back(gmail_message_path(refs[wanted[w]].id));
    // A chunk is one batch request (its calls are the fetches in flight). Every answer of the chunk is
    // used, also after one that stops the page: those calls are made.
    auto answers = gmail_get_batch(ctx, base, paths);
    for (std::size_t w = start; w < end; ++w) {
      const Result<platform::HttpResponse, SyncError>& answer = answers[w - start];
      const std::string& id = refs[wanted[w]].id;
      if (!answer)
        log::warn(kFullSyncTarget, "Gmail backfill: fetch {} failed: {}", id, answer.error().text);
      else if (answer.value().status < 200 || answer.value().status > 299)
        log::warn(kFullSyncTarget, "Gmail backfill: msg {} status {}", id, status_text(answer.value().status));
      auto read = read_gmail_response(answer);
      if (!read) {
        if (read.error().kind == SyncError::Kind::Parse)
          log::warn(kFullSyncTarget, "Gmail backfill: parse {} failed: {}", id, read.error().text);
        if (classify_message_failure(read.error()) == MessageFailure::Lasting) failures->failed(id, read.error());
        page_failures.add(read.error());
        continue;
      }
      if (!read.value()) {  // gone since the list was read
        failures->gone(id);
        continue;
      }
      failures->stored(id);
      read.value()->row.account_email = ctx.email;
      page_writes.push_back(std::move(*read.value()));
    }
    ctx.clock.sleep(kGmailChunkPause);
  }
  DORV_TRY(store_messages(ctx.db, page_writes));
  std::vector<NewMessage> stored;
  stored.reserve(page_writes.size());
  for (MessageWrite& write : page_writes) stored.push_back(std::move(write.row));

  auto blocking = failures->commit(ctx.db);
  if (!blocking) return make_err(std::move(blocking).error());
  if (auto error = page_failures.error_to_report(!stored.empty())) return make_err(std::move(*error));

  const std::uint64_t fetched = messages_fetched + present + stored.size();
  emit_backfill_progress(ctx.shell, "gmail", ctx.email, fetched, estimate);
  // A message of this page failed and is not stored or set aside yet: the page is fetched again by the
  // next poll, which asks only for what is still missing.
  if (auto error = page_failures.error()) {
    log::warn(kFullSyncTarget, "Gmail backfill of {}: page kept for the next poll after {}", ctx.email,
              error->to_string());
    return stored;
  }
  if (blocking.value() > 0) return stored;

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
  emit_backfill_complete(ctx.shell, "gmail", ctx.email, fetched, failures->set_aside_count());
  log::info(kFullSyncTarget, "Gmail backfill complete: {} messages for {}", fetched, ctx.email);
  if (failures->set_aside_count() > 0)
    log::warn(kFullSyncTarget, "Gmail backfill of {} complete with {} messages set aside", ctx.email,
              failures->set_aside_count());
  return stored;
}

}  // namespace dorv::sync
