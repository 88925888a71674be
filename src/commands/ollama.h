#pragma once

#include "commands/invocation.h"

namespace dorv::services {
class OllamaState;  // the managed model server's shared state (services/ollama.h)
}
namespace dorv::platform {
class Shell;
}

// The managed local model server's commands. All asynchronous: each runs as a task on the run time.
namespace dorv::commands {

// Answers a boolean: whether the managed model server is installed.
CommandResult check_managed_ollama(services::OllamaState& state);
// Downloads and unpacks it, emitting "ollama:download-progress"; answers null.
CommandResult download_managed_ollama(platform::Shell& app, services::OllamaState& state);
// Answers the started server's port as an integer.
CommandResult start_managed_ollama(platform::Shell& app, services::OllamaState& state);
// Answers null.
CommandResult stop_managed_ollama(services::OllamaState& state);
// Answers the port as an integer, or null when no managed process runs.
CommandResult get_managed_ollama_port(services::OllamaState& state);

}  // namespace dorv::commands
