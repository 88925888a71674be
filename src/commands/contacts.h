#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// Contacts and their pending addresses. Run on the command thread.
namespace dorv::commands {

// The `contact` argument of upsert_contact: a JSON object by camelCase key, or an array of the
// thirteen values in this order. The dispatcher reads it strictly (read_contact_upsert_payload).
struct ContactUpsertPayload {
  std::string id;
  std::string email;
  std::string display_name;                // displayName
  bool is_dorv_user = false;               // isDorvUser
  std::optional<std::string> security_tier;  // securityTier: absent or null = NULL
  std::int32_t account_count = 0;          // accountCount
  std::string avatar_color;                // avatarColor
  std::string source;
  bool is_enterprise = false;              // isEnterprise
  std::string channels;                    // JSON text, stored unchanged
  std::optional<std::int64_t> last_contacted;  // lastContacted: absent or null = NULL
  std::int32_t frequency = 0;
  std::int32_t exchange_count = 0;         // exchangeCount
};

// Answers null.
CommandResult upsert_contact(db::DbState& db, ContactUpsertPayload contact);
// Answers null.
CommandResult update_contact_metadata(db::DbState& db, std::string email);
// Answers null.
CommandResult set_nudge_sent_at(db::DbState& db, std::string email, std::int64_t timestamp);
// Answers null.
CommandResult add_pending_address(db::DbState& db, std::string email, std::vector<std::string> addresses);
// Array of Contact.
CommandResult get_pending_addresses(db::DbState& db);
// Answers null.
CommandResult approve_pending_address(db::DbState& db, std::string email, std::string address);
// Answers null.
CommandResult dismiss_pending_address(db::DbState& db, std::string email, std::string address);

}  // namespace dorv::commands
