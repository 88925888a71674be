/*
 * Answers calls to commands that have no working body with an error that carries the command's own
 * name. Each definition leaves its parameters unnamed and goes straight to not_available, so no
 * database is read, no lock is taken and nothing is stored. The functions share no state and need
 * no order of calls. Because the result is an error and not an empty list, null or false, a caller
 * can tell such a command from one that ran and found nothing.
 */
#include "commands/backfill.h"
#include "commands/contacts.h"
#include "commands/crypto.h"
#include "commands/deferred.h"
#include "commands/inbox.h"
#include "commands/settings.h"
#include "commands/storage.h"

// The commands whose bodies are not built yet. Each answers "{command}: not available yet" and never a
// made-up success. Whoever builds a command deletes its stub here (one block per function, grouped by
// the header that declares it) and defines it in the area's own .cpp file.

namespace dorv::commands {
namespace {
// The name comes in as a literal typed in each stub. Nothing ties it to the function's real name,
// so a stub that is copied or renamed needs its literal changed too, or the error names another
// command.
CommandResult not_available(const char* command) {
  // The first operand has to be a std::string, since two C strings cannot be joined with +. For
  // "tlv_encode" the text becomes "tlv_encode: not available yet".
  return make_err(std::string(command) + ": not available yet");
}
}  // namespace

// ---- inbox.h
CommandResult get_cached_inbox(db::DbState&, std::optional<std::uint32_t>, std::optional<std::uint32_t>) { return not_available("get_cached_inbox"); }
CommandResult get_inbox_by_tier(db::DbState&, std::optional<std::string>, std::optional<std::uint32_t>, std::optional<std::uint32_t>) { return not_available("get_inbox_by_tier"); }
// The parameter list must match the declaration type for type. With one optional bool fewer this
// would be a separate overload, and calls to the declared function would not link.
CommandResult update_message_flags(db::DbState&, std::string, std::optional<bool>, std::optional<bool>, std::optional<bool>, std::optional<bool>, std::optional<bool>) { return not_available("update_message_flags"); }
CommandResult search_messages(db::DbState&, std::string, std::optional<std::uint32_t>) { return not_available("search_messages"); }
CommandResult get_sent_email_bodies(db::DbState&, std::optional<std::int64_t>) { return not_available("get_sent_email_bodies"); }
CommandResult get_deleted_message_ids(db::DbState&) { return not_available("get_deleted_message_ids"); }

// ---- settings.h
CommandResult get_sync_settings(db::DbState&) { return not_available("get_sync_settings"); }
CommandResult update_sync_setting(db::DbState&, std::string, bool) { return not_available("update_sync_setting"); }
CommandResult get_connected_accounts(db::DbState&) { return not_available("get_connected_accounts"); }

// ---- storage.h
CommandResult get_storage_usage(db::DbState&) { return not_available("get_storage_usage"); }
CommandResult set_storage_cap(db::DbState&, std::uint64_t) { return not_available("set_storage_cap"); }
CommandResult set_store_attachments(db::DbState&, bool) { return not_available("set_store_attachments"); }
CommandResult clear_attachment_cache(db::DbState&) { return not_available("clear_attachment_cache"); }
CommandResult refetch_message_body(db::DbState&, std::string, std::string) { return not_available("refetch_message_body"); }

// ---- contacts.h
CommandResult upsert_contact(db::DbState&, ContactUpsertPayload) { return not_available("upsert_contact"); }
CommandResult update_contact_metadata(db::DbState&, std::string) { return not_available("update_contact_metadata"); }
CommandResult set_nudge_sent_at(db::DbState&, std::string, std::int64_t) { return not_available("set_nudge_sent_at"); }
CommandResult add_pending_address(db::DbState&, std::string, std::vector<std::string>) { return not_available("add_pending_address"); }
// An error here keeps the caller from reading the answer as "no addresses are pending", which an
// empty array would say.
CommandResult get_pending_addresses(db::DbState&) { return not_available("get_pending_addresses"); }
CommandResult approve_pending_address(db::DbState&, std::string, std::string) { return not_available("approve_pending_address"); }
CommandResult dismiss_pending_address(db::DbState&, std::string, std::string) { return not_available("dismiss_pending_address"); }

// ---- crypto.h
CommandResult split_message(std::vector<std::uint8_t>, std::uint8_t, std::uint8_t) { return not_available("split_message"); }
CommandResult reconstruct_message(std::vector<std::vector<std::uint8_t>>, std::vector<std::uint32_t>, std::uint8_t, std::uint8_t, std::vector<std::uint8_t>, std::vector<std::uint8_t>) { return not_available("reconstruct_message"); }
CommandResult compute_hmac(std::vector<std::uint8_t>, std::vector<std::uint8_t>) { return not_available("compute_hmac"); }
// Neither true nor false is answered, because no comparison takes place: false would read as a
// mismatch and true as a match.
CommandResult verify_hmac(std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::vector<std::uint8_t>) { return not_available("verify_hmac"); }
// The vector is taken by value, so TlvField must be a complete type here; a forward declaration
// would do only for reference parameters such as DbState&.
CommandResult tlv_encode(std::vector<TlvField>) { return not_available("tlv_encode"); }
CommandResult tlv_decode(std::vector<std::uint8_t>) { return not_available("tlv_decode"); }

// ---- deferred.h
CommandResult save_deferred_share(db::DbState&, SaveDeferredSharePayload) { return not_available("save_deferred_share"); }
CommandResult get_all_deferred_shares(db::DbState&) { return not_available("get_all_deferred_shares"); }
CommandResult update_deferred_status(db::DbState&, std::string, std::string) { return not_available("update_deferred_status"); }

// ---- backfill.h
CommandResult get_backfill_status(db::DbState&) { return not_available("get_backfill_status"); }

}  // namespace dorv::commands
