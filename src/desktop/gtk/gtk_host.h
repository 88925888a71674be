#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/gtk/single_instance.h"
#include "desktop/shell_host.h"

namespace dorv::desktop::gtk {

// What the program's start hands the desktop host: the data directory (website data lives under it)
// and the fatal-error path a failed set-up ends in.
struct GtkHostInputs {
  std::filesystem::path data_dir;
  std::function<void(const std::string&)> on_fatal;
};

// The desktop ShellHost for `run`: the GTK shell with the Secret Service credential store, every page
// command routed to the command dispatcher, website data under the data directory.
// `instance` is the lock claim_single_instance gave this (first) start; `args` the command line after the
// program name (dorv: links among them are opened once the deep-link handler subscribes).
std::unique_ptr<ShellHost> make_gtk_host(std::unique_ptr<InstanceLock> instance, std::vector<std::string> args,
                                         GtkHostInputs inputs);

}  // namespace dorv::desktop::gtk
