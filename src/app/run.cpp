#include "app/run.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "commands/mod.h"
#include "app/crash.h"
#include "services/ollama.h"
#include "platform/descriptor_limit.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "server/port_memory.h"
#include "server/server_state.h"
#include "app/setup.h"
#include "services/updater.h"

namespace dorv::app {
namespace {

// The start-up channel between the server-start task and the set-up step: one reply at most. A reply
// that comes after the set-up step stopped waiting is dropped, and with it the shutdown sender, so a
// server that came up too late stops again at once.
class StartupChannel {
 public:
  void send(server::ServerReply reply) {
    std::unique_lock lock(mu_);
    if (receiver_gone_) {
      lock.unlock();
      return;  // `reply` is destroyed here, its sender with it
    }
    reply_.emplace(std::move(reply));
    cv_.notify_all();
  }
  void close_sender() {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
    cv_.notify_all();
  }
  // The reply, or the reason why none came.
  Result<server::ServerReply, std::string> receive(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return reply_.has_value() || sender_closed_; });
    receiver_gone_ = true;
    if (reply_) return std::move(*reply_);
    if (sender_closed_) return make_err(std::string("channel is empty and sending half is closed"));
    return make_err(std::string("timed out waiting on channel"));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<server::ServerReply> reply_;  // guarded by mu_
  bool sender_closed_ = false;                // guarded by mu_
  bool receiver_gone_ = false;                // guarded by mu_
};

// Closes the channel's sending half when the task ends without having sent (or is dropped unrun).
struct ChannelSender {
  std::shared_ptr<StartupChannel> channel;
  ChannelSender(std::shared_ptr<StartupChannel> c) : channel(std::move(c)) {}
  ChannelSender(ChannelSender&& o) noexcept : channel(std::move(o.channel)) {}
  ChannelSender(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (channel) channel->close_sender();
  }
  void send(server::ServerReply reply) {
    auto c = std::move(channel);
    c->send(std::move(reply));
  }
};

// Builds the application context on a thread with an 8 MiB stack, as the configuration's
// construction may need more than a default thread offers.
Result<config::AppContext, std::string> build_context_on_large_stack() {
  struct Job {
    std::optional<Result<config::AppContext, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "app-context");
        j->result.emplace(config::app_context());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) crash::fatal_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// The page's drafts, settings and sessions live in browser storage of the origin it was served
// from: on another port the page starts empty, which the user is told rather than left to wonder.
void notify_port_change(platform::Shell& shell, std::uint16_t wanted, std::uint16_t bound) {
  log::warn(kLogTarget, "Port {} was not available; the page is served on port {} and its saved data from port {} is not shown",
            wanted, bound, wanted);
  (void)shell.show_notification(
      "Dorv", fmt::format("Port {} was in use, so Dorv opened on port {}. Drafts, settings and sign-ins saved on port {} "
                          "are not shown while Dorv uses another port.",
                          wanted, bound, wanted));
}

}  // namespace

std::filesystem::path resolve_page_dir(desktop::ShellHost& host) {
  std::filesystem::path page_dir = "dist";
  std::error_code ec;
  if (auto resources = host.resource_dir(); resources && std::filesystem::exists(*resources / "dist", ec)) {
    page_dir = *resources / "dist";
  } else {
    log::error(kLogTarget, "resource_dir not found — web dist missing from bundle");
  }
  log::info(kLogTarget, "Frontend dist: {}", page_dir.string());
  return page_dir;
}

Result<void, std::string> setup_app(desktop::ShellHost& host, const SetupInputs& inputs, const RunOptions& options) {
  platform::Shell& shell = host.shell();

  log::debug(kStartupTarget, "set-up");
  // 1. From here on every fatal error leaves a crash report and the `.crashed` marker.
  crash::install_fatal_error_hook(crash::resolve_data_dir());

  // 2. The page's folder.
  const std::filesystem::path page_dir = resolve_page_dir(host);

  // 3-4. The loopback server, started on the run time; the main thread waits at most the deadline.
  // The port bound last time comes first: the page's stored data belongs to that origin.
  const std::filesystem::path data_dir = crash::resolve_data_dir();
  server::ServerOptions server_options = options.server;
  if (!server_options.last_port) server_options.last_port = server::read_last_port(data_dir);
  const std::uint16_t wanted_port = server_options.last_port.value_or(server_options.preferred_port);
  auto channel = std::make_shared<StartupChannel>();
  auto& io = shell.runtime().io();
  shell.runtime().spawn([sender = std::make_shared<ChannelSender>(channel), &io, page_dir,
                         server_options]() mutable {
    try {
      sender->send(server::start_localhost_server(io, page_dir, server_options));
    } catch (const std::exception& e) {
      crash::fatal_error(e.what());  // the system's random source failed
    }
  });
  auto reply = channel->receive(std::chrono::steady_clock::now() + options.server_start_deadline);
  if (!reply) {
    log::error(kLogTarget, "Localhost server startup timed out: {}", reply.error());
    return make_err("Localhost server startup timed out: " + reply.error());
  }
  if (!reply.value()) {
    log::error(kLogTarget, "Failed to start localhost server: {}", reply.value().error());
    return make_err("Localhost server failed to start: " + reply.value().error());
  }
  server::ServerStarted started = std::move(reply.value()).value();
  log::debug(kStartupTarget, "server started");
  log::info(kLogTarget, "Localhost server running on 127.0.0.1:{}", started.port);
  server::remember_port(data_dir, started.port);
  if (started.preferred_port_unavailable) notify_port_change(shell, wanted_port, started.port);

  // 5. The server's state for the commands and the window; the shutdown sender for the final exit.
  shell.states().manage(std::make_shared<server::ServerState>(server::ServerState{started.port, started.session_token}));
  {
    std::lock_guard lock(inputs.shutdown_slot->mu);
    inputs.shutdown_slot->sender.emplace(std::move(started.shutdown));
  }

  // 6-9. The application menu, the main window, the database and accounts and the tray icon
  // (app/setup.h); a headless start has none of the window parts.
  auto accounts = setup_window_accounts_tray(shell, inputs, started.port);
  if (!accounts) return make_err(std::move(accounts).error());

  // 10. The background poller, unless in safe mode.
  start_background_sync(shell, *accounts, inputs, crash::safe_mode());

  // 11. The update check (in safe mode too).
  start_update_check(shell);

  // 12. The managed model server starts by itself when its runtime is installed.
  start_ollama_when_installed(shell);

  // 13. Links of the dorv: scheme, those a cold start queued included, for the rest of the process.
  subscribe_deep_link_handler(shell);

  // 14. Safe mode lasts one run.
  if (auto crash_state = shell.states().find<crash::CrashState>()) crash::remove_crash_markers(crash_state->data_dir);
  log::debug(kStartupTarget, "set-up done");
  return {};
}

void start_update_check(platform::Shell& shell, const services::UpdateCheckWaits& waits) {
  auto updater = shell.states().find<services::UpdaterConfig>();
  if (!updater) return;
  shell.runtime().spawn_long([&shell, config = *updater, waits]() mutable {
    config.cancel = &shell.runtime().shutdown_token();
    services::startup_update_check(shell, config, waits, shell.runtime().shutdown_token());
  });
}

void start_ollama_when_installed(platform::Shell& shell) {
  auto ollama = shell.states().find<services::OllamaState>();
  if (!ollama) return;
  bool installed;
  {
    auto fields = ollama->lock();
    std::error_code ec;
    installed = std::filesystem::exists(fields->binary_path, ec);
  }
  if (!installed) return;
  // The registered waits and port range when there are any (tests), else the defaults.
  services::OllamaStartOptions options;
  if (auto registered = shell.states().find<services::OllamaStartOptions>()) options = *registered;
  shell.runtime().spawn_long([ollama, &shell, options]() mutable {
    options.cancel = shell.runtime().shutdown_token();
    ollama_auto_start(*ollama, options);
  });
}

void on_run_event(platform::Shell& shell, const desktop::RunEvent& event, server::ServerShutdownSlot& slot) {
  if (event.kind == desktop::RunEvent::Kind::ExitRequested) {
    // Only an explicit exit (Quit) ends the program; the shell's own request keeps it in the tray.
    if (!event.code && event.prevent_exit) event.prevent_exit();
    return;
  }
  // Final exit: nothing here waits. Sign-ins, downloads, readiness waits and the update check end on
  // the run time's shutdown token, so the process ends at once and the next start finds it gone.
  shell.runtime().shutdown_token().cancel();
  if (auto ollama = shell.states().find<services::OllamaState>()) services::ollama_kill_on_exit(*ollama);
  server::send_shutdown_signal(slot);
}

int run(const desktop::ShellFactory& make_host, const RunOptions& options) {
  // 1. Logger; the descriptor limit (the loopback server's connection cap follows from it).
  log::init_from_env();
  log::debug(kStartupTarget, "start");
  crash::install_terminate_handler();
  platform::raise_descriptor_limit();

  // 2. Crash markers and safe mode.
  crash::CrashState crash_state = crash::check_crash_markers();

  // 3. Shared objects.
  auto shutdown_slot = std::make_shared<server::ServerShutdownSlot>();
  platform::CancellationToken cancel;
  auto sync_trigger = std::make_shared<platform::SyncTrigger>();

  // 4-5. The shell and its plug-ins, in order.
  std::unique_ptr<desktop::ShellHost> host = make_host();
  for (desktop::Plugin plugin : desktop::kPluginOrder) host->add_plugin(plugin);

  // 6. Shared state.
  platform::Shell& shell = host->shell();
  shell.states().manage(std::make_shared<crash::CrashState>(crash_state));
  shell.states().manage(sync_trigger);
  const auto ollama_first_port = services::ollama_first_port_from_env();
  shell.states().manage(std::make_shared<services::OllamaState>(
      options.ollama_install_dir.empty() ? services::OllamaState::default_install_dir() : options.ollama_install_dir,
      ollama_first_port.value_or(services::kOllamaFirstPort)));
  if (ollama_first_port)
    shell.states().manage(std::make_shared<services::OllamaStartOptions>(services::OllamaStartOptions{.first_port = *ollama_first_port}));

  // 7. Handlers.
  SetupInputs inputs{shutdown_slot, cancel, sync_trigger, sync_trigger};
  desktop::ShellHandlers handlers;
  handlers.invoke = [&shell](commands::Invocation invocation) { commands::route_invocation(shell, std::move(invocation)); };
  handlers.setup = [&host, inputs, &options] {
    if (options.before_setup) options.before_setup();
    auto result = setup_app(*host, inputs, options);
    if (!result) crash::fatal_error("Failed to setup app: " + result.error());
    if (options.after_setup) options.after_setup(host->shell());
  };
  handlers.on_run_event = [&shell, shutdown_slot](const desktop::RunEvent& event) { on_run_event(shell, event, *shutdown_slot); };

  // 8. The compiled-in configuration.
  auto context = build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "dorv: the generated application context failed during its creation: %s\n",
                 context.error().c_str());
    std::fflush(stderr);
    std::_Exit(crash::kFatalExitCode);
  }

  // 9. The updater plug-in's settings, from the configuration.
  shell.states().manage(std::make_shared<services::UpdaterConfig>(
      services::updater_config_from_settings(context->config.plugin_settings.at("updater"), context->config.version)));

  // 10. The event loop owns the main thread until the application exits.
  log::debug(kStartupTarget, "event loop");
  int code = host->run_event_loop(context.value(), std::move(handlers));
  // The process is ending: long tasks end on the shutdown token, the poller on its own, and no command
  // runs while the shell and the shared state go away.
  shell.runtime().shutdown_token().cancel();
  cancel.cancel();
  if (auto poller = shell.states().find<BackgroundPoller>()) poller->stop();
  commands::stop_command_thread(shell);
  return code;
}

}  // namespace dorv::app
