// A Gmail backfill killed (SIGKILL) between two chunks of a page, in a child process over a real encrypted
// store: every stored row is a whole message, and the next run stores exactly the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/db_state.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store_memory.h"
#include "platform/http_client.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "sync/gmail_backfill.h"
#include "sync/step_context.h"
#include "sync/sync_clock.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

constexpr const char* kEmail = "crash@gmail.test";

// Tells the parent through a pipe when a chunk is done, then pauses as the real clock would.
class ChunkSignalClock final : public SyncClock {
 public:
  explicit ChunkSignalClock(int fd) : fd_(fd) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds) override {
    const char byte = 'c';
    (void)!::write(fd_, &byte, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::SyncTrigger::Wake wait(platform::SyncTrigger&, std::chrono::milliseconds,
                                   const platform::CancellationToken&) override {
    return platform::SyncTrigger::Wake::TimedOut;
  }

 private:
  int fd_;
};

// Runs the backfill page after page until the account is incremental.
void backfill_to_the_end(db::DbState& db, SyncClock& clock, dorv::testing::FakeShell& shell) {
  platform::HttpClient client;
  for (int step = 0; step < 20; ++step) {
    SyncPhase phase = load_sync_phase(db, kEmail, "gmail");
    if (phase.kind == SyncPhase::Kind::Incremental) break;
    if (phase.kind == SyncPhase::Kind::NotStarted) {
      phase = SyncPhase::backfilling(std::nullopt, 0, std::nullopt);
      if (!store_sync_phase(db, kEmail, "gmail", phase).ok()) return;
    }
    StepContext ctx{db, client, shell, clock, kEmail, "gtok"};
    if (!gmail_backfill(ctx, phase.page_token, phase.messages_fetched, phase.estimated_total).ok()) return;
  }
}

std::uint64_t count(db::DbState& db, const std::string& sql) {
  auto guard = db.lock();
  auto stmt = guard.value()->prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok() || !stmt->step().value_or(false)) return 0;
  return static_cast<std::uint64_t>(std::get<std::int64_t>(stmt->get_value(0)));
}

// Forks a child that runs the backfill on the store and kills it once `chunks` chunks are done.
void run_and_kill_after(platform::MemoryCredentialStore& keyring, const std::filesystem::path& dir, int chunks) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    auto conn = db::open_database(kEmail, keyring, dir);
    if (!conn) ::_exit(2);
    db::DbState db(std::move(conn).value());
    dorv::testing::FakeShell shell;
    ChunkSignalClock clock(pipe_fds[1]);
    backfill_to_the_end(db, clock, shell);
    ::_exit(3);  // the parent kills the child before it gets here
  }
  ::close(pipe_fds[1]);
  int seen = 0;
  char byte = 0;
  while (seen < chunks && ::read(pipe_fds[0], &byte, 1) == 1) ++seen;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  EXPECT_EQ(seen, chunks) << "the child ended before it was killed";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(GmailBackfillCrash, AKillBetweenChunksLeavesNoHalfMessageAndSkipsNone) {
  fakes::FakeProviders fake;
  const auto box = fakes::generate_mailbox({.provider = fakes::Provider::Gmail, .count = 250, .seed = 5});
  fake.add_account(fakes::Provider::Gmail, kEmail, "gtok", box);
  ::setenv("DORV_GMAIL_API_BASE", fake.base_url().c_str(), 1);
  dorv::testing::TempDir dir;
  platform::MemoryCredentialStore keyring;
  {
    auto conn = db::open_database(kEmail, keyring, dir.path());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    db::DbState db(std::move(conn).value());
    ASSERT_TRUE(db::ensure_sync_kv_table(db).ok());
  }

  // Killed inside the first page, then inside the second (after the first page is stored).
  for (int chunks : {3, 15}) {
    run_and_kill_after(keyring, dir.path(), chunks);
    auto conn = db::open_database(kEmail, keyring, dir.path());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    db::DbState db(std::move(conn).value());
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM messages m LEFT JOIN message_bodies b ON b.message_id = m.id "
                        "WHERE COALESCE(b.body_text, '') = '' OR m.body_size_bytes != "
                        "length(CAST(b.body_text AS BLOB))"),
              0u)
        << "killed after " << chunks << " chunks: a row without its body";
    // The phase never counts a message that is not stored (rows may run ahead of it until it is stored).
    EXPECT_GE(count(db, "SELECT COUNT(*) FROM messages"), load_sync_phase(db, kEmail, "gmail").messages_fetched)
        << "killed after " << chunks << " chunks";
  }

  auto conn = db::open_database(kEmail, keyring, dir.path());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  db::DbState db(std::move(conn).value());
  dorv::testing::FakeShell shell;
  ChunkSignalClock clock(-1);
  backfill_to_the_end(db, clock, shell);
  ASSERT_EQ(shell.emitted_payloads("sync:backfill-complete").size(), 1u);
  EXPECT_EQ(shell.emitted_payloads("sync:backfill-complete")[0]["total_synced"], 250);  // none counted twice
  EXPECT_EQ(load_sync_phase(db, kEmail, "gmail").kind, SyncPhase::Kind::Incremental);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM messages"), 250u);
  std::set<std::string> stored;
  {
    auto guard = db.lock();
    auto stmt = guard.value()->prepare(
        "SELECT m.id FROM messages m JOIN message_bodies b ON b.message_id = m.id WHERE b.body_text != ''");
    ASSERT_TRUE(stmt.ok());
    while (stmt->step().value_or(false)) stored.insert(std::get<std::string>(stmt->get_value(0)));
  }
  std::set<std::string> want;
  for (const auto& m : box) want.insert(m.id);
  EXPECT_EQ(stored, want);
}

}  // namespace
}  // namespace dorv::sync
