/*
 * Hands out the shared connection under one mutex and refuses it once poisoned.
 */
#include "db/db_state.h"

#include <exception>

namespace dorv::db {

DbGuard::~DbGuard() {
  // A moved-from guard owns no lock and is skipped. Comparing counts lets a guard made during
  // unwinding end normally without poisoning. The flag is set before lock_ is released.
  if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
    owner_->poisoned_ = true;
}

DbState::DbState(Connection conn) : conn_(std::make_unique<Connection>(std::move(conn))) {}

Result<DbGuard, std::string> DbState::lock() {
  std::unique_lock lock(mu_);
  if (poisoned_) return make_err(std::string(kPoisonedLockText));
  return DbGuard(*this, std::move(lock), conn_.get());
}

Result<void, std::string> DbState::replace(Connection conn) {
  std::unique_lock lock(mu_);
  if (poisoned_) return make_err(std::string(kPoisonedLockText));
  conn_ = std::make_unique<Connection>(std::move(conn));
  return {};
}

bool DbState::is_poisoned() const {
  std::lock_guard lock(const_cast<std::mutex&>(mu_));
  return poisoned_;
}

}  // namespace dorv::db
