/*
 * Runs one UPDATE and reads its change count under the same lock.
 */
#include "db/mark_read.h"

#include "db/connection.h"
#include "db/db_state.h"

namespace dorv::db {

Result<std::int64_t, std::string> mark_all_read(DbState& db) {
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  Connection& conn = guard.value().connection();
  // The is_read = 0 filter keeps already read rows out of the count.
  if (auto done = conn.execute_batch("UPDATE messages SET is_read = 1 WHERE is_read = 0 AND is_deleted = 0;"); !done)
    return make_err("mark all read failed: " + done.error());
  return std::int64_t{conn.changes()};
}

}  // namespace dorv::db
