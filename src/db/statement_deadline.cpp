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

bool StatementDeadline::passed() {
  if (std::chrono::steady_clock::now() < deadline_) return false;
  expired_ = true;
  return true;
}

int StatementDeadline::check(void* self) { return static_cast<StatementDeadline*>(self)->passed() ? 1 : 0; }

}  // namespace dorv::db
