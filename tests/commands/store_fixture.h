#pragma once

// A real SQLCipher store for command tests: a keyed file in a private temporary folder, migrated to
// the current schema, behind a DbState. The folder doubles as XDG_DATA_HOME where a test asks for it.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "support/temp_dir.h"

namespace dorv::testing {

class TestStore {
 public:
  // The database file lives at {temp}/io.dorv.desktop/dorv.db, where the storage commands look for it
  // once use_as_data_home() has pointed XDG_DATA_HOME at {temp}.
  TestStore() {
    std::filesystem::create_directories(data_dir());
    auto conn = db::Connection::open((data_dir() / "dorv.db").string());
    if (!conn) throw std::runtime_error(conn.error());
    // A fixed raw test key: the file is encrypted like the product's, without the key derivation.
    auto keyed = conn->execute_batch(
        "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\";");
    if (!keyed) throw std::runtime_error(keyed.error());
    auto migrated = db::run_migrations(*conn);
    if (!migrated) throw std::runtime_error(migrated.error().to_string());
    db_ = std::make_shared<db::DbState>(std::move(conn).value());
  }

  db::DbState& db() { return *db_; }
  std::shared_ptr<db::DbState> shared() { return db_; }
  std::filesystem::path data_dir() const { return dir_.path() / "io.dorv.desktop"; }

  void use_as_data_home() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }

  // Runs SQL written by the test itself (fixtures), failing the test on error.
  void exec(const std::string& sql) {
    auto guard = db_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard.value().connection().execute_batch(sql);
    ASSERT_TRUE(ran.ok()) << ran.error() << "\n" << sql;
  }

  // One integer from a query of the test's own.
  std::int64_t scalar(const std::string& sql) {
    auto guard = db_->lock();
    auto stmt = guard.value().connection().prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    auto row = stmt->step();
    if (!row || !*row) throw std::runtime_error("no row: " + sql);
    return stmt->get_int(0).value();
  }
  std::optional<std::string> text(const std::string& sql) {
    auto guard = db_->lock();
    auto stmt = guard.value().connection().prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto v = stmt->get_optional_text(0);
    return v ? *v : std::nullopt;
  }

  // Poisons the lock the way a failing holder does: by throwing while holding it.
  void poison() {
    try {
      auto guard = db_->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  TempDir dir_;
  std::shared_ptr<db::DbState> db_;
};

}  // namespace dorv::testing
