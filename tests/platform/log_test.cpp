#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dlog = dorv::log;
using dlog::Level;

namespace {

// Restores the process defaults after each test so other tests see errors-only on stderr.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dlog::set_sink({});
    dlog::set_style("auto");
    dlog::set_filter("");
  }
};

struct FilterCase {
  const char* directives;
  Level level;
  const char* target;
  bool written;
};

TEST_F(LogTest, FilterTable) {
  const FilterCase cases[] = {
      // unset or empty: errors only
      {"", Level::Error, "dorv_desktop_lib", true},
      {"", Level::Warn, "dorv_desktop_lib::sync", false},
      // a bare level is the default for every target
      {"info", Level::Info, "dorv_desktop_lib::server", true},
      {"info", Level::Debug, "dorv_desktop_lib::server", false},
      {"TRACE", Level::Trace, "anything", true},
      // prefix match on targets, longest directive wins whatever the order given
      {"dorv_desktop_lib=warn,dorv_desktop_lib::sync=trace", Level::Trace, "dorv_desktop_lib::sync::background", true},
      {"dorv_desktop_lib::sync=trace,dorv_desktop_lib=warn", Level::Info, "dorv_desktop_lib::db", false},
      {"dorv_desktop_lib::sync=trace,dorv_desktop_lib=warn", Level::Warn, "dorv_desktop_lib::db", true},
      {"dorv_desktop_lib::sync=off,dorv_desktop_lib=trace", Level::Error, "dorv_desktop_lib::sync::gmail", false},
      // a target no directive matches is off unless a bare level is given
      {"dorv_desktop_lib::sync=debug", Level::Error, "dorv_desktop_lib::server", false},
      {"warn,dorv_desktop_lib::sync=debug", Level::Warn, "dorv_desktop_lib::server", true},
      {"warn,dorv_desktop_lib::sync=debug", Level::Debug, "dorv_desktop_lib::sync", true},
      // a bare target means every level of it
      {"dorv_desktop_lib::db", Level::Trace, "dorv_desktop_lib::db::migrations", true},
      // the later of two directives for the same target wins; spaces around parts are ignored
      {" dorv_desktop_lib = debug , dorv_desktop_lib=error ", Level::Warn, "dorv_desktop_lib", false},
      // unreadable directives are ignored, the rest still applies; all unreadable falls back to errors only
      {"dorv_desktop_lib=loud,info", Level::Info, "dorv_desktop_lib", true},
      {"=info,a b=debug", Level::Error, "dorv_desktop_lib", true},
      {"=info,a b=debug", Level::Warn, "dorv_desktop_lib", false},
  };
  for (const auto& c : cases) {
    dlog::set_filter(c.directives);
    EXPECT_EQ(dlog::enabled(c.level, c.target), c.written)
        << "DORV_LOG=\"" << c.directives << "\" level " << static_cast<int>(c.level) << " target " << c.target;
  }
}

TEST_F(LogTest, LinesCarryLevelTargetAndMessageAndColourFollowsStyle) {
  std::vector<std::string> lines;
  dlog::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  dlog::set_filter("info");
  dlog::set_style("never");
  dlog::info("dorv_desktop_lib::server", "listening on {}", 14200);
  dlog::debug("dorv_desktop_lib::server", "not written");
  dlog::set_style("always");
  dlog::error("dorv_desktop_lib", "boom");
  dlog::set_style("auto");  // auto never colours a captured line: it is not a terminal
  dlog::warn("dorv_desktop_lib", "plain");

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" INFO  dorv_desktop_lib::server] listening on 14200"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_NE(lines[1].find("\x1b[31mERROR\x1b[0m dorv_desktop_lib] boom"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].find('\x1b'), std::string::npos);
}

TEST_F(LogTest, InitFromEnvironment) {
  ::setenv("DORV_LOG", "dorv_desktop_lib::sync=debug", 1);
  dlog::init_from_env();
  EXPECT_TRUE(dlog::enabled(Level::Debug, "dorv_desktop_lib::sync::background"));
  ::unsetenv("DORV_LOG");
  dlog::init_from_env();
  EXPECT_FALSE(dlog::enabled(Level::Debug, "dorv_desktop_lib::sync::background"));
  EXPECT_TRUE(dlog::enabled(Level::Error, "dorv_desktop_lib::sync::background"));
}

}  // namespace
