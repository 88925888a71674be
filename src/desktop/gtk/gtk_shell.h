#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/invocation.h"
#include "platform/result.h"
#include "platform/credential_store.h"
#include "desktop/gtk/single_instance.h"
#include "platform/shell.h"
#include "desktop/tray.h"

// The desktop shell: GTK 3 event loop, the main window with its WebKitGTK webview and bridge, the
// application menu, the tray indicator, libnotify notifications and the single-instance lock.
// This header includes no GTK header, so start-up code anywhere may create the shell.
namespace dorv::config {
class AssetTable;
}

namespace dorv::desktop::gtk {

struct GtkShellOptions {
  std::string application_id = "io.dorv.desktop";
  // Website data (IndexedDB, local storage, caches) persists under data_dir / "webview".
  std::filesystem::path data_dir;
  // The credential store the shell hands out through Shell::credentials(); required.
  std::unique_ptr<platform::CredentialStore> credentials;
  // Every page command that is not a "plugin:" command. Called on the main thread; it must not block:
  // it answers through invocation.resolve (from any thread) once the command is done.
  std::function<void(platform::Shell&, commands::Invocation)> invoke_handler;
  // The set-up step, run once on the main thread when the event loop is ready. An error ends the
  // process: on_fatal("Failed to setup app: " + error).
  std::function<Result<void, std::string>(platform::Shell&, DesktopHost&)> setup;
  // The final exit (after Quit), on the main thread, before the event loop returns.
  std::function<void(platform::Shell&)> on_final_exit;
  // Ends the process on a fatal error; the default writes the text to stderr and aborts.
  std::function<void(const std::string&)> on_fatal;
  // The command-line arguments after the program name; dorv: links among them are opened.
  std::vector<std::string> args;
  // The lock from claim_single_instance; when absent, run() claims it itself.
  std::unique_ptr<InstanceLock> instance;
  // The compiled-in page served on the asset scheme; nullptr means the embedded table.
  const config::AssetTable* assets = nullptr;
  // Lets WebKitWebDriver drive the main window (webkit_web_context_set_automation_allowed). Set only by the
  // explicit command-line flag --automation that the real-window journeys pass; never in normal use.
  bool allow_automation = false;
  // Opens an http/https/mailto address outside the program; the default asks GIO. Tests record calls.
  std::function<Result<void, std::string>(const std::string& url)> url_opener;
};

// The shell as start-up code holds it.
class DesktopApp {
 public:
  virtual ~DesktopApp() = default;
  virtual platform::Shell& shell() = 0;
  virtual DesktopHost& host() = 0;
  // Runs the event loop on the calling thread (the process's main thread) until an exit with a code;
  // answers that code. A second start answers 0 at once after handing its arguments over.
  virtual int run() = 0;
};

std::unique_ptr<DesktopApp> make_gtk_shell(GtkShellOptions options);

// The asset scheme's name: the page path "/app" there reads "dorv-asset://localhost/app".
inline constexpr const char* kAssetScheme = "dorv-asset";

}  // namespace dorv::desktop::gtk
