#include "commands/updater.h"

#include <unistd.h>

#include <string>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "services/updater.h"

namespace dorv::commands {
namespace {

// Starts the new release once this process has gone (the single-instance lock would otherwise send
// the newcomer straight back to us), then asks this one to exit. The program path and our pid are
// passed as arguments, never spliced into the script.
Result<void, std::string> restart_into(platform::Shell& app, const std::filesystem::path& release_dir) {
  auto waiter = platform::ChildProcess::spawn({
      .program = "/bin/sh",
      .args = {"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"", "sh",
               std::to_string(::getpid()), (release_dir / "bin" / "dorv").string()},
  });
  if (!waiter.ok()) return make_err("Restart failed: " + waiter.error());
  waiter->release();  // it must outlive us
  app.request_exit(0);
  return {};
}

// The updater's settings: those registered as shared state (tests and the start-up code inject their
// own), else the compiled-in ones.
services::UpdaterConfig updater_config(platform::Shell& app) {
  services::UpdaterConfig config;
  if (auto registered = app.states().find<services::UpdaterConfig>()) config = *registered;
  if (config.install_root.empty()) config.install_root = services::running_install_root();
  if (!config.cancel) config.cancel = &app.runtime().shutdown_token();
  if (!config.restart)
    config.restart = [&app](const std::filesystem::path& release_dir) { return restart_into(app, release_dir); };
  return config;
}

}  // namespace

CommandResult check_for_update(platform::Shell& app) {
  auto result = services::check_for_update(updater_config(app));
  if (!result.ok()) return make_err(std::move(result).error());
  return nlohmann::ordered_json(result.value());
}

CommandResult install_update(platform::Shell& app) {
  auto result = services::install_update(app, updater_config(app));
  if (!result.ok()) return make_err(std::move(result).error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace dorv::commands
