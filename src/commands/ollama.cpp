#include "commands/ollama.h"

#include "services/ollama.h"  // src/ollama.h, not this folder's command header
#include "services/ollama_download.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::commands {

CommandResult check_managed_ollama(services::OllamaState& state) {
  auto guard = state.lock();
  std::error_code ec;
  return nlohmann::ordered_json(std::filesystem::exists(guard->binary_path, ec));
}

CommandResult download_managed_ollama(platform::Shell& app, services::OllamaState& state) {
  auto result = services::download_managed_ollama(app, state, services::OllamaDownloadSettings::from_env());
  if (!result.ok()) return make_err(std::move(result).error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult start_managed_ollama(platform::Shell& app, services::OllamaState& state) {
  // The start's waits and port range: those registered as shared state (tests give their own), else the
  // defaults; Quit ends the readiness wait either way.
  services::OllamaStartOptions options;
  if (auto registered = app.states().find<services::OllamaStartOptions>()) options = *registered;
  options.cancel = app.runtime().shutdown_token();
  auto guard = state.lock();
  auto port = services::start_ollama(*guard, options);
  if (!port.ok()) return make_err(std::move(port).error());
  return nlohmann::ordered_json(port.value());
}

CommandResult stop_managed_ollama(services::OllamaState& state) {
  auto guard = state.lock();
  services::stop_ollama(*guard);
  return nlohmann::ordered_json(nullptr);
}

CommandResult get_managed_ollama_port(services::OllamaState& state) {
  auto guard = state.lock();
  auto port = services::managed_ollama_port(*guard);
  return port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr);
}

}  // namespace dorv::commands
