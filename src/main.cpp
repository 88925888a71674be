#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/crash.h"
#include "app/headless.h"
#include "app/run.h"
#include "desktop/gpu_probe.h"
#include "desktop/gtk/gtk_host.h"

// Entry point: the program's start-up lives in app/run.h. `--headless` runs the loopback
// server and the services without a window.
int main(int argc, char** argv) {
  bool headless = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") headless = true;
    else args.emplace_back(argv[i]);
  }
  if (headless) return dorv::app::run([] { return std::make_unique<dorv::app::HeadlessHost>(); });

  // Before GTK starts and before any thread: it may set the environment.
  dorv::desktop::skip_gl_probe_unless_compositing(dorv::desktop::has_gpu_render_node());

  // A second start hands its arguments (dorv: links) to the running Dorv and ends before it touches the
  // data directory, so it leaves no crash marker behind.
  auto claim = dorv::desktop::gtk::claim_single_instance(args);
  if (std::holds_alternative<dorv::desktop::gtk::ForwardedToRunningInstance>(claim)) return 0;
  if (auto* error = std::get_if<std::string>(&claim)) {
    std::fprintf(stderr, "Dorv: %s\n", error->c_str());
    return 1;
  }
  auto lock = std::move(std::get<std::unique_ptr<dorv::desktop::gtk::InstanceLock>>(claim));
  return dorv::app::run([&] {
    dorv::desktop::gtk::GtkHostInputs inputs{dorv::app::crash::resolve_data_dir(),
                                             [](const std::string& text) { dorv::app::crash::fatal_error(text); }};
    return dorv::desktop::gtk::make_gtk_host(std::move(lock), args, std::move(inputs));
  });
}
