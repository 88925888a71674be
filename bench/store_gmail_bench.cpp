// Messages stored per second by store_gmail_message on a keyed SQLCipher file (base64url decode, row
// insert, body update, full-text index through the schema's triggers, encryption) against a bare SQLite
// insert of the same rows into a plain file with the same journal settings. Bodies of 1, 10 and 100 KB.
// Prints msgs/s of both and the ratio (bare / ours) per body size, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "db/connection.h"
#include "db/database.h"
#include "db/db_state.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store_memory.h"
#include "support/temp_dir.h"
#include "sync/gmail.h"

namespace {

using dorv::sync::GmailFullMessage;

// The generator is asked for kb * 1024 bytes and substr caps the result there, so 10 gives at most
// 10,240 bytes. Both benchmarks take their body from here, which keeps the stored text equal.
std::string body_of(std::size_t kb) {
  auto box = dorv::fakes::generate_mailbox({.count = 1, .seed = 5, .body_bytes = kb * 1024, .html_only_every = 0});
  return box[0].text_body.substr(0, kb * 1024);
}

// Sender, subject, snippet and date repeat the values BM_BareSqliteInsert binds, so change them in
// both places. The body is encoded here, ahead of the timing loop, so only the work of
// store_gmail_message is timed.
GmailFullMessage message(std::size_t kb) {
  GmailFullMessage m;
  m.id = "0";
  m.label_ids = std::vector<std::string>{"INBOX", "UNREAD"};
  m.snippet = "A short preview of the message";
  m.internal_date = "1705314600000";
  dorv::sync::GmailPart payload;
  payload.mime_type = "text/plain";
  payload.headers = std::vector<dorv::sync::GmailHeader>{{"From", "\"Ann Lee\" <ann@example.test>"},
                                                         {"Subject", "Quarterly report and budget"}};
  payload.body = dorv::sync::GmailPartBody{dorv::fakes::base64url_encode(body_of(kb)), std::nullopt, std::nullopt};
  m.payload = std::move(payload);
  return m;
}

void BM_StoreGmailMessage(benchmark::State& state) {
  dorv::testing::TempDir dir;
  dorv::platform::MemoryCredentialStore creds;
  // Opening the store derives the key and creates the schema, so it stays ahead of the timing
  // loop. dir is declared first and therefore destroyed last, after the connection that uses its
  // file.
  auto conn = dorv::db::open_database("bench@example.test", creds, dir.path());
  if (!conn.ok()) {
    state.SkipWithError(conn.error().to_string().c_str());
    return;
  }
  dorv::db::DbState db(std::move(conn).value());
  GmailFullMessage m = message(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A new id for each iteration makes each store a new message. The library may call this
    // function several times to settle the iteration count; n then restarts at 0, but in a new
    // temporary folder.
    m.id = "msg" + std::to_string(n++);
    auto stored = dorv::sync::store_gmail_message(db, m);
    if (!stored.ok()) {
      // The error marks the run as failed, and RatioReporter leaves failed runs out of the ratio.
      state.SkipWithError(stored.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_BareSqliteInsert(benchmark::State& state) {
  dorv::testing::TempDir dir;
  auto conn = dorv::db::Connection::open((dir.path() / "bare.db").string());
  // Besides the primary key on id this table has no index and no trigger, and the body sits in the
  // row itself, so the baseline pays for little more than the insert.
  if (!conn.ok() ||
      !conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                           "CREATE TABLE messages (id TEXT PRIMARY KEY, type TEXT, provider TEXT, account_email TEXT,"
                           " from_email TEXT, from_name TEXT, subject TEXT, snippet TEXT, date INTEGER,"
                           " created_at INTEGER, is_read INTEGER, is_secure INTEGER, body_text TEXT,"
                           " body_size_bytes INTEGER)")
           .ok()) {
    state.SkipWithError("cannot create the bare database");
    return;
  }
  const std::string body = body_of(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Preparing inside the loop counts the SQL compilation in each insert. With no BEGIN, each
    // insert also commits by itself. The statement names no columns, so the 14 bindings must
    // follow the order of the CREATE TABLE above.
    auto stmt = conn->prepare("INSERT INTO messages VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!stmt.ok()) {
      state.SkipWithError(stmt.error().c_str());
      break;
    }
    // id and body are named strings that outlive run(), so the views bound to them stay valid
    // while the statement executes.
    std::string id = "msg" + std::to_string(n++);
    stmt->bind(1, std::string_view(id)).bind(2, std::string_view("regular")).bind(3, std::string_view("gmail"));
    stmt->bind(4, std::string_view("")).bind(5, std::string_view("ann@example.test")).bind(6, std::string_view("Ann Lee"));
    stmt->bind(7, std::string_view("Quarterly report and budget")).bind(8, std::string_view("A short preview of the message"));
    stmt->bind(9, std::int64_t{1705314600000}).bind(10, std::int64_t{1705314600000}).bind(11, false).bind(12, false);
    stmt->bind(13, std::string_view(body)).bind(14, static_cast<std::int64_t>(body.size()));
    if (!stmt->run().ok()) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The argument is the body size in KB and becomes the text key ("1", "10", "100") that pairs the
// two results. Keep both lists equal: a size found in only one of them gets no ratio.
BENCHMARK(BM_StoreGmailMessage)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareSqliteInsert)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      // Only successful iteration runs count, not aggregates. The counter comes from
      // SetItemsProcessed, one item per message.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end())
        per_s_[run.run_name.function_name][run.run_name.args] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The sizes are sorted as text, which for 1, 10 and 100 matches the numeric order; a size of 5
    // would print after 100.
    for (const auto& [size, ours] : per_s_["BM_StoreGmailMessage"]) {
      // A missing peer is inserted as 0 and the check below skips it. Inserting into a std::map
      // leaves the iterators of this loop valid. With 20,000 bare and 2,000 ours the printed ratio
      // is 10.0.
      double bare = per_s_["BM_BareSqliteInsert"][size];
      if (ours > 0 && bare > 0)
        std::printf("%s KB bodies: store_gmail_message %.0f msgs/s; bare SQLite insert %.0f msgs/s; bare / ours = %.1f\n",
                    size.c_str(), ours, bare, bare / ours);
    }
  }

 private:
  // Function name, then body size as text, to messages per second.
  std::map<std::string, std::map<std::string, double>> per_s_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
