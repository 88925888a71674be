#pragma once

#include <chrono>

namespace dorv::db {

class Connection;

// Interrupts every statement of `conn` that is still running once `limit` has passed from the guard's
// construction, for as long as the guard lives: the running step then fails with SQLite's "interrupted".
// A statement that would hold the DbState lock for long (a search over a huge query) is stopped this
// way, so sync and the other commands are never kept waiting for more than a fraction of a second.
// The guard must not outlive the connection; one guard per connection at a time.
class StatementDeadline {
 public:
  StatementDeadline(Connection& conn, std::chrono::milliseconds limit);
  ~StatementDeadline();
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;

  // True when the deadline interrupted a statement.
  bool expired() const { return expired_; }
  // For work inside a statement that runs no virtual-machine steps for long (a rank function reading an
  // index itself): true once the limit has passed, and expired() is true from then on.
  bool passed();

 private:
  static int check(void* self);
  Connection& conn_;
  std::chrono::steady_clock::time_point deadline_;
  bool expired_ = false;
};

}  // namespace dorv::db
