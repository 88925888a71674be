#include "db/account_mail.h"

namespace dorv::db {
namespace {

// Rows written before the store recorded a message's account carry an empty account_email: they are
// the provider's accounts' mail, known only to be nobody's once no account of that provider is left.
constexpr std::string_view kDeleteMail =
    "DELETE FROM messages WHERE provider = ?1 AND (account_email = ?2 OR (account_email = '' AND NOT EXISTS "
    "(SELECT 1 FROM sync_state WHERE provider = ?1)))";
constexpr std::string_view kDeleteKv = "DELETE FROM sync_kv WHERE key = ?1";

DbError failed(const std::string& text) { return DbError::query_failed("failed to delete account mail: " + text); }

}  // namespace

Result<std::int64_t, DbError> delete_account_mail(Connection& conn, std::string_view provider, std::string_view email,
                                                  std::span<const std::string> sync_keys) {
  auto mail = conn.prepare(kDeleteMail);
  if (!mail) return make_err(failed(mail.error()));
  mail->bind(1, provider).bind(2, email);
  if (auto ran = mail->run(); !ran) return make_err(failed(ran.error()));
  const std::int64_t deleted = conn.changes();
  auto kv = conn.prepare(kDeleteKv);
  if (!kv) return make_err(failed(kv.error()));
  for (const std::string& key : sync_keys) {
    kv->reset();
    kv->bind(1, std::string_view(key));
    if (auto ran = kv->run(); !ran) return make_err(failed(ran.error()));
  }
  return deleted;
}

}  // namespace dorv::db
