#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "db/connection.h"
#include "platform/result.h"

namespace dorv::db {

// The text of a lock attempt on a poisoned DbState; each command family adds its own prefix
// ("DB lock: ", "lock: ", "lock failed: ").
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class DbState;

// Exclusive access to the connection for as long as the guard lives.
class DbGuard {
 public:
  Connection& connection() { return *conn_; }
  Connection* operator->() { return conn_; }
  Connection& operator*() { return *conn_; }
  DbGuard(DbGuard&&) noexcept = default;
  ~DbGuard();

 private:
  friend class DbState;
  DbGuard(DbState& owner, std::unique_lock<std::mutex> lock, Connection* conn)
      : owner_(&owner), lock_(std::move(lock)), conn_(conn), exceptions_(std::uncaught_exceptions()) {}
  DbState* owner_;
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
  int exceptions_;  // a guard released while an exception unwinds poisons its DbState
};

// The shared handle of the one database connection: a mutex-guarded connection that can be replaced in
// place (in-memory database -> encrypted file). A holder that throws while holding the lock poisons it,
// after which every lock() fails with kPoisonedLockText.
// Threads: any; users hold the lock for their statements only and never keep the connection beyond it.
class DbState {
 public:
  explicit DbState(Connection conn);
  Result<DbGuard, std::string> lock();
  // Swaps in a new connection; the old one is closed. Fails like lock() when poisoned.
  Result<void, std::string> replace(Connection conn);
  bool is_poisoned() const;

 private:
  friend class DbGuard;
  std::mutex mu_;
  std::unique_ptr<Connection> conn_;  // guarded by mu_
  bool poisoned_ = false;             // guarded by mu_
};

}  // namespace dorv::db
