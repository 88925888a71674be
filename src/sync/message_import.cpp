/*
 * Turns one provider answer into a stored message. check_answer settles transport failures, 404
 * and bad statuses first, and only then is the body parsed, converted and written to the database.
 * Gmail is split into a read half and a store half, while Graph stores in one call.
 * import_message_by_id fetches and then picks the matching path, and retry_set_aside runs it over
 * messages recorded as failed, updating that record from each outcome.
 */
#include "sync/message_import.h"

#include "config/endpoints.h"
#include "platform/log.h"
#include "sync/gmail.h"
#include "sync/graph_sync.h"
#include "sync/provider_request.h"
#include "sync/set_aside.h"
#include "sync/step_context.h"

namespace dorv::sync {
namespace {

constexpr std::string_view kFullSyncTarget = "dorv_desktop_lib::sync::full_sync";

// The status part shared by both providers: none (go on and read the body), gone, or the failure.
std::optional<Result<std::optional<NewMessage>, SyncError>> check_answer(
    const Result<platform::HttpResponse, SyncError>& answer) {
  if (!answer) return make_err(answer.error());
  // The outer optional is filled, meaning decided, while the inner one is empty, meaning gone. The
  // status is tested before check_response so that a missing message is not reported as a failure.
  if (answer->status == 404) return std::optional<NewMessage>{};
  if (auto ok = check_response(*answer); !ok) return make_err(std::move(ok).error());
  return std::nullopt;
}

}  // namespace

Result<std::optional<MessageWrite>, SyncError> read_gmail_response(
    const Result<platform::HttpResponse, SyncError>& answer) {
  if (auto decided = check_answer(answer)) {
    // A decided answer never carries a message, only an error or none, so it can be rebuilt for
    // this function's different result type.
    if (!*decided) return make_err(std::move(*decided).error());
    return std::optional<MessageWrite>{};
  }
  auto message = fetch_gmail_message(*answer);
  if (!message) return make_err(SyncError::parse(std::move(message).error()));
  return std::optional<MessageWrite>{MessageWrite{gmail_new_message(*message), gmail_body_text(*message)}};
}

Result<std::optional<NewMessage>, SyncError> import_gmail_response(
    db::DbState& db, std::string_view account_email, const Result<platform::HttpResponse, SyncError>& answer) {
  auto read = read_gmail_response(answer);
  if (!read) return make_err(std::move(read).error());
  if (!read.value()) return std::optional<NewMessage>{};
  // The reader does not know the account, so it is filled in here and must be set before the row
  // is stored.
  read.value()->row.account_email = account_email;
  // The span borrows the message in `read`, so the row may be moved out only after the store has
  // finished.
  DORV_TRY(store_messages(db, std::span<const MessageWrite>(&*read.value(), 1)));
  return std::optional<NewMessage>{std::move(read.value()->row)};
}

Result<std::optional<NewMessage>, SyncError> import_graph_response(
    db::DbState& db, std::string_view account_email, const Result<platform::HttpResponse, SyncError>& answer) {
  if (auto decided = check_answer(answer)) return std::move(*decided);
  auto message = parse_outlook_message(answer->body);
  if (!message) return make_err(SyncError::parse(std::move(message).error()));
  auto row = store_outlook_message(db, *message, account_email);
  if (!row) return make_err(std::move(row).error());
  return std::optional<NewMessage>{std::move(row).value()};
}

Result<std::optional<NewMessage>, SyncError> import_message_by_id(const StepContext& ctx, std::string_view provider,
                                                                 const std::string& id) {
  // Any provider text other than "gmail" takes the Outlook path.
  if (provider == "gmail")
    return import_gmail_response(ctx.db, ctx.email, provider_get(ctx, config::gmail_api_base() + gmail_message_path(id)));
  return import_graph_response(ctx.db, ctx.email, provider_get(ctx, outlook_message_url(id), /*prefer_text_body=*/true));
}

std::vector<NewMessage> retry_set_aside(const StepContext& ctx, std::string_view provider) {
  std::vector<NewMessage> imported;
  auto record = FailedMessages::load(ctx.db, ctx.email, provider);
  if (!record) {
    log::warn(kFullSyncTarget, "Set-aside messages of {} not retried: {}", ctx.email, record.error().to_string());
    // Without the record there is nothing to pick from, so the caller gets an empty list and no
    // error.
    return imported;
  }
  for (const std::string& id : record->next_retries(kSetAsideRetriesPerPoll)) {
    auto outcome = import_message_by_id(ctx, provider, id);
    // Three outcomes are told apart: a stored message, a success without one (404), and an error.
    if (outcome && outcome.value()) {
      log::info(kFullSyncTarget, "Set-aside message {} of {} imported", id, ctx.email);
      record->stored(id);
      imported.push_back(std::move(*outcome.value()));
    } else if (outcome) {
      record->gone(id);
    } else if (classify_message_failure(outcome.error()) == MessageFailure::Stop) {
      // This id and those after it are left unmarked, as the failure does not count against them.
      break;
    } else {
      record->still_failing(id);
    }
  }
  // Reached after an early stop too, so outcomes noted before it are still saved. If saving fails,
  // the messages imported above are in the database regardless and are still returned.
  if (auto saved = record->commit(ctx.db); !saved)
    log::warn(kFullSyncTarget, "Set-aside messages of {} not updated: {}", ctx.email, saved.error().to_string());
  return imported;
}

}  // namespace dorv::sync
