#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"

namespace dorv::db {
class DbState;
}

// Messages that fail to import. A message that cannot be imported must neither be lost quietly nor
// hold its account's import back for ever:
//  - a lasting failure (a 4xx other than 401/404/429 and Gmail's rate-limit 403, or a body that cannot
//    be read as a message) is retried on later polls; the cursor of its page does not move meanwhile;
//  - after it failed on kPollsBeforeSetAside consecutive polls it is set aside with a warning: the page
//    may then move on, and the message waits in the account's record, retried first on every later poll
//    (the next full sync included) until it imports or the provider no longer has it;
//  - 401, rate limits, 5xx and transport failures are never set aside: they say nothing about the
//    message itself.
// The record lives in sync_kv under "setaside:{email}:{provider}" as compact JSON
// {"failing":{"<id>":<consecutive failed polls>,...},"set_aside":["<id>",...]}.
namespace dorv::sync {

inline constexpr std::uint32_t kPollsBeforeSetAside = 3;
// Set-aside messages retried at the start of one poll (in turn, so every one gets its retries).
inline constexpr std::size_t kSetAsideRetriesPerPoll = 10;

// "setaside:{email}:{provider}".
std::string set_aside_key(std::string_view email, std::string_view provider);

// How one message's failure counts.
enum class MessageFailure {
  Lasting,    // about this message: counted towards setting it aside; the page goes on
  Transient,  // a 5xx: retried, never set aside; the page goes on but cannot complete in this poll
  Stop,       // 401, rate limit, transport, local store: the page stops at once, never set aside
};
MessageFailure classify_message_failure(const SyncError& error);

// One account's record, loaded at the start of a step, changed by the step's outcomes and written back
// by commit(). Threads: the poller's; one instance per step.
class FailedMessages {
 public:
  // The stored record; none stored is an empty one, and so is a damaged one (after a warning: its
  // messages are then fetched again with their pages or not at all, the state before this record).
  static Result<FailedMessages, SyncError> load(db::DbState& db, std::string_view email, std::string_view provider);

  bool is_set_aside(const std::string& id) const;
  std::size_t set_aside_count() const { return set_aside_.size(); }
  // The next set-aside messages to retry, oldest first; at most `n`.
  std::vector<std::string> next_retries(std::size_t n) const;

  // Outcomes of this poll.
  void stored(const std::string& id);  // imported (or found already stored): forgotten
  void gone(const std::string& id);    // the provider no longer has it (404, deleted): forgotten
  // A lasting failure of a message that is not set aside; counted by commit().
  void failed(const std::string& id, const SyncError& error);
  // A set-aside message that failed again: it waits behind the others for its next retry.
  void still_failing(const std::string& id);

  // Counts this poll's lasting failures: a message that has now failed on kPollsBeforeSetAside
  // consecutive polls is set aside with the warning "Message {id} of {email} set aside after {n} failed
  // polls: {error}". Writes the record when it changed. Answers how many messages failed in this poll
  // and are not set aside: while that is not 0, their page must not move.
  Result<std::size_t, SyncError> commit(db::DbState& db);

 private:
  std::string email_;
  std::string provider_;
  std::map<std::string, std::uint32_t> failing_;  // id -> consecutive failed polls before this one
  std::vector<std::string> set_aside_;            // retry order
  std::map<std::string, std::string> failed_now_;  // id -> error text, this poll
  bool changed_ = false;
};

// What one page (or history/delta step) did with its messages: the first failure that must end the
// step with an error, if any.
class PageFailures {
 public:
  // Records one message's failure; answers true when the page must stop now.
  bool add(const SyncError& error);
  bool stopped() const { return stop_.has_value(); }
  // The failure that keeps the page from completing: the stopping one, else the first transient one.
  std::optional<SyncError> error() const { return stop_ ? stop_ : transient_; }
  // The failure the step must end with. A step that stored messages before a 5xx or a transport failure
  // answers them instead (its page stays, so the next poll meets the failure again and reports it if
  // it makes no progress then): what was stored is announced once. 401 and rate limits always end the
  // step with their error, because the poll must react to them at once.
  std::optional<SyncError> error_to_report(bool stored_any) const;

 private:
  std::optional<SyncError> stop_;
  std::optional<SyncError> transient_;
};

}  // namespace dorv::sync
