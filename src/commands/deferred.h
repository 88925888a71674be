#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// The deferred share store. Run on the command thread.
namespace dorv::commands {

// The `share` argument of save_deferred_share: a JSON object by key, or an array of the eight values
// in this order. The dispatcher reads it strictly (read_save_deferred_share_payload).
struct SaveDeferredSharePayload {
  std::string id;
  std::string share_uuid;                        // shareUuid
  std::string recipient_email;                   // recipientEmail
  std::string sender_email;                      // senderEmail
  std::int32_t share_index = 0;                  // shareIndex
  std::int32_t total_shares = 0;                 // totalShares
  std::int32_t threshold = 0;
  std::vector<std::uint8_t> encrypted_share_data;  // encryptedShareData: array of integers 0..255
};

// Answers null.
CommandResult save_deferred_share(db::DbState& db, SaveDeferredSharePayload share);
// Array of DeferredShare (pending ones, oldest first).
CommandResult get_all_deferred_shares(db::DbState& db);
// Answers null.
CommandResult update_deferred_status(db::DbState& db, std::string id, std::string status);

}  // namespace dorv::commands
