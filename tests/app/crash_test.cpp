/*
 * Checks how a start notices that the one before it did not finish, and how a fatal error is put
 * on disk. The marker tests prepare a data folder in a temporary directory, call
 * check_crash_markers on it and read the folder back. The report tests compare the formatters with
 * exact text for fixed times, and the last one goes through write_crash_report to the real files.
 * safe_mode() takes no folder, so it has to be read right after the check it belongs to.
 */
#include "app/crash.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorv::app::crash {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A file that is missing reads as an empty string, so absence has to be tested with fs::exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A leftover .launching decides first: with both files present, the seeded "panic" is replaced by
// "incomplete_launch". A .crashed on its own also gives safe mode but keeps its text.
TEST(CrashMarkers, StateTable) {
  struct Case {
    bool launching, crashed;
    bool safe;
    std::optional<std::string> crashed_after;  // nullopt: absent
  } cases[] = {
      {false, false, false, std::nullopt},
      {true, false, true, "incomplete_launch"},
      {true, true, true, "incomplete_launch"},
      {false, true, true, "panic"},  // left as it was
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "a" / "io.dorv.desktop";  // missing parents are created
    fs::create_directories(dir);
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before the check runs.
    if (c.launching) std::ofstream(dir / ".launching");
    if (c.crashed) std::ofstream(dir / ".crashed") << "panic";
    CrashState state = check_crash_markers(dir);
    SCOPED_TRACE(::testing::Message() << "launching=" << c.launching << " crashed=" << c.crashed);
    EXPECT_EQ(state.safe_mode, c.safe);
    EXPECT_EQ(safe_mode(), c.safe);
    EXPECT_EQ(state.data_dir, dir);
    // The marker is present in all four cases, the normal one too, because it now stands for the
    // start under way. The assertion stops here since fs::file_size throws on a missing file.
    ASSERT_TRUE(fs::exists(dir / ".launching"));
    EXPECT_EQ(fs::file_size(dir / ".launching"), 0u);
    if (c.crashed_after)
      EXPECT_EQ(slurp(dir / ".crashed"), *c.crashed_after);
    else
      EXPECT_FALSE(fs::exists(dir / ".crashed"));
  }
}

TEST(CrashMarkers, MissingDirectoryIsCreatedAndUnwritableOneIsIgnored) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "x" / "y";
  EXPECT_FALSE(check_crash_markers(dir).safe_mode);
  EXPECT_TRUE(fs::exists(dir / ".launching"));
  // The mask leaves out the set-id and sticky bits, which the folder may inherit, and compares the
  // plain mode with 0700.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // A "directory" that is a file: nothing can be written, the start is simply normal.
  std::ofstream(tmp.path() / "file");
  EXPECT_FALSE(check_crash_markers(tmp.path() / "file").safe_mode);

  remove_crash_markers(dir);
  EXPECT_FALSE(fs::exists(dir / ".launching"));
}

// The database and the webview's storage (whose keys WebKitGTK keeps unwrapped) rely on the data
// folder's mode: a folder left open by an older version or another tool is narrowed at start.
TEST(CrashMarkers, StartNarrowsAWideDataFolderAndItsWebviewFolder) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "io.dorv.desktop";
  fs::create_directories(dir / "webview" / "data");
  // The modes are set explicitly because the umask would otherwise decide how wide the new folders
  // are.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);  // 0755
  fs::permissions(dir / "webview", fs::perms::owner_all | fs::perms::group_all);  // 0770
  check_crash_markers(dir);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "webview").permissions() & fs::perms::all, fs::perms::owner_all);

  // A fresh start creates the webview folder privately before the webview does.
  const fs::path fresh = tmp.path() / "fresh";
  check_crash_markers(fresh);
  EXPECT_EQ(fs::status(fresh / "webview").permissions() & fs::perms::all, fs::perms::owner_all);
}

// The fraction takes the shortest of zero, three, six or nine digits that loses nothing: 120 ms
// gives .120, 1 µs gives .000001 and 1 ns needs all nine.
TEST(CrashReport, Rfc3339FractionTable) {
  const auto base = system_clock::time_point(std::chrono::seconds(1'700'000'000));  // 2023-11-14T22:13:20Z
  struct Case {
    std::chrono::nanoseconds extra;
    std::string text;
  } cases[] = {
      {std::chrono::nanoseconds(0), "2023-11-14T22:13:20+00:00"},
      {std::chrono::milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
      {std::chrono::microseconds(1), "2023-11-14T22:13:20.000001+00:00"},
      {std::chrono::nanoseconds(123'456'789), "2023-11-14T22:13:20.123456789+00:00"},
      {std::chrono::nanoseconds(1), "2023-11-14T22:13:20.000000001+00:00"},
      {std::chrono::microseconds(999'999), "2023-11-14T22:13:20.999999+00:00"},
  };
  // The cast is needed where the system clock is coarser than nanoseconds, as that conversion is
  // not implicit.
  for (const auto& c : cases)
    EXPECT_EQ(format_rfc3339(base + std::chrono::duration_cast<system_clock::duration>(c.extra)), c.text);
  EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(CrashReport, Layout) {
  const auto t = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  FatalError with_message{"Failed to setup app: boom", SourceLocation{"src/app/run.cpp", 12, 7}};
  EXPECT_EQ(format_crash_report(t, with_message),
            "[2023-11-14T22:13:20+00:00] PANIC: panicked at src/app/run.cpp:12:7:\nFailed to setup app: boom\n"
            "Location: Some(Location { file: \"src/app/run.cpp\", line: 12, column: 7 })\n\n");

  // Without a message its line is left out and the header loses its closing colon. The file name
  // stands raw in the header, so its newline breaks that line, while the Location line escapes the
  // backslash, quote and newline.
  FatalError no_message{std::nullopt, SourceLocation{"a\\b\"c\nd", 1, 2}};
  EXPECT_EQ(format_crash_report(t, no_message),
            "[2023-11-14T22:13:20+00:00] PANIC: panicked at a\\b\"c\nd:1:2\n"
            "Location: Some(Location { file: \"a\\\\b\\\"c\\nd\", line: 1, column: 2 })\n\n");

  EXPECT_EQ(format_crash_report(t, FatalError{"x", std::nullopt}),
            "[2023-11-14T22:13:20+00:00] PANIC: panicked:\nx\nLocation: None\n\n");
}

TEST(CrashReport, AppendsAndMarksPanic) {
  testing::TempDir tmp;
  write_crash_report(tmp.path(), FatalError{"first", SourceLocation{"f.cpp", 1, 1}});
  write_crash_report(tmp.path(), FatalError{"second", std::nullopt});
  const std::string log = slurp(tmp.path() / "crash.log");
  EXPECT_NE(log.find("PANIC: panicked at f.cpp:1:1:\nfirst\n"), std::string::npos);
  EXPECT_LT(log.find("first"), log.find("second"));
  // Only the second report lacks a location, so this ending shows it was written whole and last.
  EXPECT_TRUE(log.ends_with("Location: None\n\n"));
  // Two reports still leave a single "panic": the marker is overwritten while the log grows.
  EXPECT_EQ(slurp(tmp.path() / ".crashed"), "panic");
}

}  // namespace
}  // namespace dorv::app::crash
