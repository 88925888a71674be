/*
 * Exercises a connection shared behind a lock, where lock yields a guard to use the connection
 * through and replace swaps it for another. An exception that unwinds through a live guard poisons
 * the state, and from then on lock and replace both return an error.
 */
#include "db/db_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using dorv::db::Connection;
using dorv::db::DbState;

namespace {
Connection memory() { return std::move(Connection::open(":memory:")).value(); }
}  // namespace

TEST(DbState, ThrowingHolderPoisonsEveryLaterLock) {
  DbState state(memory());
  // This guard is a temporary that dies with the statement, so the lock is free again for the next
  // one.
  ASSERT_TRUE(state.lock().ok());
  EXPECT_THROW(
      {
        auto guard = state.lock();
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(state.is_poisoned());
  auto again = state.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  auto swapped = state.replace(memory());
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), "poisoned lock: another task failed inside");
}

TEST(DbState, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  DbState state(memory());
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard.ok());
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(state.is_poisoned());
  // A guard taken while another exception is already unwinding, and released normally, does not poison.
  try {
    // The probe's guard is taken and released while the outer exception is in flight. Only an
    // exception that starts after the lock was taken may poison.
    struct LocksDuringUnwind {
      DbState& s;
      ~LocksDuringUnwind() { (void)s.lock(); }
    } probe{state};
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(state.is_poisoned());
}

TEST(DbState, ReplaceSwapsTheConnectionInPlaceAndSerialisesHolders) {
  DbState state(memory());
  {
    // The guard must be gone before the threads start, or join would wait for writers that wait
    // for this lock.
    auto guard = state.lock();
    ASSERT_TRUE((*guard)->execute_batch("CREATE TABLE t(n INTEGER);").ok());
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto guard = state.lock();
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE((*guard)->execute_batch("INSERT INTO t VALUES (1);").ok());
      }
    });
  for (auto& t : writers) t.join();
  {
    auto guard = state.lock();
    auto stmt = (*guard)->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    // 8 threads with 50 inserts each make 400 rows.
    EXPECT_EQ(*stmt->get_int(0), 400);
  }
  ASSERT_TRUE(state.replace(memory()).ok());
  auto guard = state.lock();
  // Each :memory: connection is its own database, so the table went away with the old one.
  auto missing = (*guard)->prepare("SELECT count(*) FROM t");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no such table: t");
}
