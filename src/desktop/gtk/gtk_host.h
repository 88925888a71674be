#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib.h"
#include "platform/gtk/single_instance.h"

namespace dorv::platform::gtk {

// The desktop ShellHost for `run`: the GTK shell with the Secret Service credential store, every page
// command routed to the command dispatcher, website data under the data directory.
// `instance` is the lock claim_single_instance gave this (first) start; `args` the command line after the
// program name (dorv: links among them are opened once the deep-link handler subscribes).
std::unique_ptr<ShellHost> make_gtk_host(std::unique_ptr<InstanceLock> instance, std::vector<std::string> args);

}  // namespace dorv::platform::gtk
