#include "db/statement_deadline.h"

#include <sqlite3.h>

#include "db/connection.h"

namespace dorv::db {
namespace {

// Virtual-machine steps between two looks at the clock: frequent enough to stop within a few
// milliseconds, rare enough to cost nothing measurable.
constexpr int kStepsBetweenChecks = 1000;

}  // namespace

StatementDeadline::StatementDeadline(Connection& conn, std::chrono::milliseconds limit)
    : conn_(conn), deadline_(std::chrono::steady_clock::now() + limit) {
  sqlite3_progress_handler(conn_.raw(), kStepsBetweenChecks, &StatementDeadline::check, this);
}

StatementDeadline::~StatementDeadline() { sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr); }

int StatementDeadline::check(void* self) {
  auto* guard = static_cast<StatementDeadline*>(self);
  if (std::chrono::steady_clock::now() < guard->deadline_) return 0;
  guard->expired_ = true;
  return 1;
}

}  // namespace dorv::db
