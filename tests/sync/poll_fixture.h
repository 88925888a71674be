#pragma once

// Shared set-up of the synchroniser's tests: the fake providers over real HTTP on 127.0.0.1 (the three
// base-address settings point at them), a FakeShell, a migrated in-memory database and a fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_state.h"
#include "fakes/fake_providers.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "support/fake_shell.h"
#include "sync/step_context.h"
#include "sync/sync_clock.h"

namespace dorv::sync::testing {

// A clock that only moves when told to (or by the waits it is asked for). sleep() and a timed-out wait()
// advance it by their full duration at once. wait() first asks `on_wait` (when set) what to answer; by
// default it answers a pending or new trigger notification or a cancellation without blocking, else a
// time-out.
class FakeSyncClock final : public SyncClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  platform::SyncTrigger::Wake wait(platform::SyncTrigger& trigger, std::chrono::milliseconds timeout,
                                   const platform::CancellationToken& cancel) override {
    waits.push_back(timeout);
    if (on_wait) {
      auto wake = on_wait(waits.size(), timeout);
      if (wake) {
        if (*wake == platform::SyncTrigger::Wake::TimedOut) now_ += timeout;
        return *wake;
      }
    }
    auto wake = trigger.wait(std::chrono::milliseconds(0), cancel);
    if (wake == platform::SyncTrigger::Wake::TimedOut) now_ += timeout;
    return wake;
  }
  void advance(std::chrono::milliseconds d) { now_ += d; }

  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::chrono::milliseconds> waits;
  // (number of this wait, 1-based; its timeout) -> an answer, or nullopt for the default behaviour.
  std::function<std::optional<platform::SyncTrigger::Wake>(std::size_t, std::chrono::milliseconds)> on_wait;

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// Captures every log line (debug and up) while it lives.
class LogLines {
 public:
  LogLines() {
    log::set_filter("dorv_desktop_lib=debug");
    log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() {
    log::set_sink({});
    log::set_filter("");
  }
  // The number of lines holding `text`.
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

inline db::Connection migrated_memory_db() {
  auto conn = db::open_in_memory_database();
  if (!conn) throw std::runtime_error("in-memory database");
  return std::move(conn).value();
}

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() : db_(migrated_memory_db()) {
    const std::string base = fake_.base_url();
    ::setenv("DORV_GMAIL_API_BASE", base.c_str(), 1);
    ::setenv("DORV_GRAPH_API_BASE", base.c_str(), 1);
    ::setenv("DORV_API_BASE", base.c_str(), 1);
    EXPECT_TRUE(db::ensure_sync_kv_table(db_).ok());
  }

  StepContext ctx(const std::string& email, const std::string& token) {
    return StepContext{db_, client_, shell_, clock_, email, token};
  }

  // Runs one statement and answers column 0 of every row as text ("" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto guard = db_.lock();
    auto stmt = guard.value()->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok() && stmt->step().value_or(false)) {
      auto v = stmt->get_value(0);
      if (auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
      else if (auto* i = std::get_if<std::int64_t>(&v)) out.push_back(std::to_string(*i));
      else out.push_back("");
    }
    return out;
  }
  std::size_t count(const std::string& sql) { return std::stoul(column(sql).at(0)); }
  void exec(const std::string& sql) {
    auto guard = db_.lock();
    ASSERT_TRUE(guard.value()->execute_batch(sql).ok()) << sql;
  }

  // Requests whose raw target begins with `prefix`, in order.
  std::vector<fakes::RecordedRequest> requests_to(const std::string& prefix) const {
    std::vector<fakes::RecordedRequest> out;
    for (auto& r : fake_.requests())
      if (r.target.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  fakes::FakeProviders fake_;
  dorv::testing::FakeShell shell_;
  db::DbState db_;
  platform::HttpClient client_;
  FakeSyncClock clock_;
};

}  // namespace dorv::sync::testing
