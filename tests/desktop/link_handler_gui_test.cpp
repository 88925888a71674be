// This user's dorv: link handler, in a private XDG data and config home with the real xdg-mime: the
// program registers itself only when no handler exists and never replaces another program's.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/gtk/link_handler.h"
#include "support/temp_dir.h"

namespace dorv::desktop::gtk {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string query_handler() {
  gchar* out = nullptr;
  const char* argv[] = {"xdg-mime", "query", "default", "x-scheme-handler/dorv", nullptr};
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    nullptr, nullptr))
    return "<xdg-mime did not run>";
  std::string text = out ? out : "";
  g_free(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The program path as GIO reads it back from an entry: the value unescaped (GKeyFile), split as GIO
// splits it (g_shell_parse_argv), then the field code "%%" turned into '%'.
std::string executable_read_back(const std::string& exec_line) {
  GKeyFile* file = g_key_file_new();
  std::string text = "[Desktop Entry]\nExec=" + exec_line + "\n";
  std::string exe = "<not parsed>";
  if (g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (value && g_shell_parse_argv(value, &argc, &argv, nullptr) && argc == 2 && std::string(argv[1]) == "%u") {
      exe = argv[0];
      for (size_t at = exe.find("%%"); at != std::string::npos; at = exe.find("%%", at + 1)) exe.replace(at, 2, "%");
    }
    g_strfreev(argv);
    g_free(value);
  }
  g_key_file_free(file);
  return exe;
}

TEST(LinkHandler, ExecLineSurvivesTheDesktopsOwnParser) {
  for (std::string path : {"/usr/lib/dorv/current/bin/dorv", "/opt/Dorv App/bin/dorv", "/tmp/100%/dorv",
                           R"(/tmp/a "b" $c `d` \e 'f'/dorv)"}) {
    auto line = desktop_exec_line(path);
    ASSERT_TRUE(line.has_value()) << path;
    EXPECT_TRUE(line->ends_with(" %u")) << *line;
    EXPECT_EQ(executable_read_back(*line), path) << *line;
  }
  EXPECT_EQ(desktop_exec_line("/opt/Dorv App/bin/dorv"), "\"/opt/Dorv App/bin/dorv\" %u");
  EXPECT_EQ(desktop_exec_line("/tmp/x\ny/dorv"), std::nullopt);
}

TEST(LinkHandler, RegistersOnlyWhenThisUserHasNoHandler) {
  testing::TempDir home;
  const fs::path data = home.path() / "data", config = home.path() / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");  // xdg-mime's generic method: mimeapps.list in the config home
  const fs::path ours = data / "applications" / "io.dorv.desktop.desktop";
  const std::string exe = "/opt/Dorv Test/bin/dorv";

  // Another program handles dorv: links: it stays the handler and no entry of ours appears.
  std::ofstream(data / "applications" / "other-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\nMimeType=x-scheme-handler/dorv;\n";
  ASSERT_EQ(std::system("xdg-mime default other-mail.desktop x-scheme-handler/dorv"), 0);
  ASSERT_EQ(query_handler(), "other-mail.desktop");
  auto kept = register_link_handler_if_missing(exe, platform::CancellationToken());
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept.value(), LinkHandlerOutcome::AlreadyHandled);
  EXPECT_EQ(query_handler(), "other-mail.desktop");
  EXPECT_FALSE(fs::exists(ours));

  // That program is gone: Dorv registers itself, pointing at its own executable, with its icons.
  fs::remove(data / "applications" / "other-mail.desktop");
  ASSERT_EQ(query_handler(), "");
  auto registered = register_link_handler_if_missing(exe, platform::CancellationToken());
  ASSERT_TRUE(registered.ok()) << registered.error();
  EXPECT_EQ(registered.value(), LinkHandlerOutcome::Registered);
  EXPECT_EQ(query_handler(), "io.dorv.desktop.desktop");
  const std::string entry = slurp(ours);
  EXPECT_NE(entry.find("Exec=\"/opt/Dorv Test/bin/dorv\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=io.dorv.desktop\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/dorv;\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(data / "icons" / "hicolor" / "48x48" / "apps" / "io.dorv.desktop.png"));

  // The next start finds its own registration and leaves it.
  auto again = register_link_handler_if_missing("/elsewhere/dorv", platform::CancellationToken());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), LinkHandlerOutcome::AlreadyHandled);
  EXPECT_EQ(slurp(ours), entry);
}

// A stand-in xdg-mime first on PATH: its query leaves a helper behind that keeps its output open (as
// a D-Bus or cache daemon started by the real tool may), and its "default" never answers.
TEST(LinkHandler, AStuckToolNeitherHoldsTheStartNorTheQuit) {
  testing::TempDir home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  const fs::path tool = bin / "xdg-mime";
  std::ofstream(tool) << "#!/bin/sh\nif [ \"$1\" = query ]; then sleep 120 & exit 0; fi\nexec sleep 120\n";
  fs::permissions(tool, fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);

  platform::CancellationToken quit;
  std::jthread quitter([quit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quit.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto outcome = register_link_handler_if_missing("/opt/dorv/bin/dorv", quit);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "xdg-mime default failed: stopped: the program is quitting");
  // The query's helper still holds its output: the answer came from the tool's own exit, and the
  // hanging "default" ended on the quit, long before either sleep would.
  EXPECT_LT(took, std::chrono::seconds(60));
}

}  // namespace
}  // namespace dorv::desktop::gtk
