#include "desktop/gtk/gtk_host.h"

#include <unistd.h>

#include <algorithm>

#include "commands/mod.h"
#include "platform/credential_store_secret.h"
#include "desktop/gtk/gtk_shell_internal.h"
#include "desktop/gtk/link_handler.h"
#include "accounts/keyring_notice.h"
#include "platform/log.h"
#include "platform/secret_service_probe.h"
#include "platform/resource_dir.h"

namespace dorv::desktop::gtk {
namespace {

constexpr std::chrono::milliseconds kLinkHandlerCheckDelay{3000};

class GtkHost final : public ShellHost {
 public:
  GtkHost(std::unique_ptr<InstanceLock> instance, std::vector<std::string> args, GtkHostInputs inputs) {
    GtkShellOptions o;
    o.data_dir = std::move(inputs.data_dir);
    o.credentials = std::make_unique<platform::SecretServiceCredentialStore>();
    o.invoke_handler = [](platform::Shell& shell, commands::Invocation invocation) {
      commands::route_invocation(shell, std::move(invocation));
    };
    o.on_fatal = std::move(inputs.on_fatal);
    // --automation is the journeys' explicit test flag; it is not a link to open.
    auto flag = std::find(args.begin(), args.end(), "--automation");
    o.allow_automation = flag != args.end();
    if (o.allow_automation) args.erase(flag);
    o.args = std::move(args);
    o.instance = std::move(instance);
    shell_ = std::make_unique<GtkShell>(std::move(o));
  }
  ~GtkHost() override { commands::stop_command_thread(*shell_); }

  platform::Shell& shell() override { return *shell_; }
  void add_plugin(Plugin) override {}  // notifications, links, deep links and the instance lock are built in

  std::optional<std::filesystem::path> resource_dir() override { return platform::find_resource_dir(platform::executable_dir()); }

  int run_event_loop(const config::AppContext&, ShellHandlers handlers) override {
    register_as_link_handler();
    // Without a Secret Service no sign-in can be kept; the account start-up then says so.
    if (!platform::secret_service_reachable()) shell_->states().manage(std::make_shared<accounts::SecretServiceMissing>());
    auto on_run_event = std::make_shared<std::function<void(const RunEvent&)>>(std::move(handlers.on_run_event));
    shell_->set_loop_handlers(
        std::move(handlers.setup),
        [on_run_event](std::optional<int> code) {
          bool prevented = false;
          (*on_run_event)(RunEvent{RunEvent::Kind::ExitRequested, code, [&prevented] { prevented = true; }});
          return !prevented;
        },
        [on_run_event] { (*on_run_event)(RunEvent{RunEvent::Kind::Exit, std::nullopt, nullptr}); });
    return shell_->run();
  }

 private:
  // Off the main thread: xdg-mime is a shell script, and a start must not wait for it. Nor share the
  // processor with it: its few dozen short processes would compete with the web process's start, so
  // the check waits until the window has had its start (a quit meanwhile skips it).
  void register_as_link_handler() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    // A thread of its own while it waits (not one of the blocking pool's).
    shell_->runtime().spawn_long([exe, quit = shell_->runtime().shutdown_token()] {
      if (quit.wait_for(kLinkHandlerCheckDelay)) return;
      auto outcome = register_link_handler_if_missing(exe, quit);
      if (!outcome) log::warn("dorv_desktop_lib", "Could not register the dorv: link handler: {}", outcome.error());
    });
  }

  std::unique_ptr<GtkShell> shell_;
};

}  // namespace

std::unique_ptr<ShellHost> make_gtk_host(std::unique_ptr<InstanceLock> instance, std::vector<std::string> args,
                                         GtkHostInputs inputs) {
  return std::make_unique<GtkHost>(std::move(instance), std::move(args), std::move(inputs));
}

}  // namespace dorv::desktop::gtk
