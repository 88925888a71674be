#include "desktop/gtk/link_handler.h"

#include <glib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "desktop/gtk/app_icon.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dorv::desktop::gtk {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib";

constexpr auto kToolDeadline = std::chrono::seconds(10);

// Runs `argv` (no shell) and answers its standard output, or the reason it could not run or failed.
// The output goes to an anonymous file, not a pipe: xdg-mime may start helpers (a D-Bus or desktop
// cache daemon) that inherit its output and outlive it, and a reader waiting for a pipe's end would
// wait for them. Only the tool itself is waited for, at most kToolDeadline, and never past `cancel`
// (a quit): then it is killed.
Result<std::string, std::string> run_tool(std::vector<std::string> argv, const platform::CancellationToken& cancel) {
  platform::UniqueFd out(::memfd_create("dorv-tool-output", MFD_CLOEXEC));
  if (!out.valid()) return make_err(std::string("cannot make an output file: ") + std::strerror(errno));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async_with_pipes_and_fds(nullptr, args.data(), nullptr, flags, nullptr, nullptr, -1, out.get(), out.get(),
                                        nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_err(why);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kToolDeadline;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline || cancel.wait_for(std::chrono::milliseconds(20))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return make_err(std::string(cancel.is_cancelled() ? "stopped: the program is quitting" : "no answer within 10 s"));
    }
  }
  if (done < 0) return make_err(std::string("cannot wait for it: ") + std::strerror(errno));
  std::string output;
  char buffer[4096];
  ::lseek(out.get(), 0, SEEK_SET);
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0 && output.size() < 65536;) output.append(buffer, n);
  if (!g_spawn_check_wait_status(status, &error)) {
    std::string why = error ? error->message : "failed";
    g_clear_error(&error);
    return make_err(why + (output.empty() ? std::string() : ": " + output));
  }
  return output;
}

// $XDG_DATA_HOME (when absolute), else ~/.local/share: read afresh each time, as xdg-mime reads it.
std::filesystem::path user_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && home[0] == '/' ? home : g_get_home_dir()) / ".local" / "share";
}

std::string trimmed(std::string text) {
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  while (!text.empty() && g_ascii_isspace(text.front())) text.erase(text.begin());
  return text;
}

}  // namespace

std::optional<std::string> desktop_exec_line(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    quote = quote || kReserved.find(c) != std::string_view::npos;
  }
  // Inside quotes '"', '`', '$' and '\' take a backslash; then the value's own escaping doubles every
  // backslash, and field codes make '%' literal only as "%%".
  std::string arg;
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg = "\"" + arg + "\"";
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value + " %u";
}

std::optional<std::string> desktop_entry_text(const std::filesystem::path& executable) {
  auto exec = desktop_exec_line(executable);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=Dorv\nComment=Dorv secure email desktop app\nExec=" + *exec +
         "\nIcon=" + kAppIconName + "\nTerminal=false\nCategories=Network;Email;\nMimeType=" + kLinkMimeType +
         ";\nStartupNotify=true\n";
}

Result<LinkHandlerOutcome, std::string> register_link_handler_if_missing(const std::filesystem::path& executable,
                                                                         const platform::CancellationToken& cancel) {
  auto current = run_tool({"xdg-mime", "query", "default", kLinkMimeType}, cancel);
  if (!current) return make_err("xdg-mime is not available: " + current.error());
  if (std::string handler = trimmed(current.value()); !handler.empty()) {
    log::debug(kTarget, "dorv: links are handled by {}", handler);
    return LinkHandlerOutcome::AlreadyHandled;
  }

  auto text = desktop_entry_text(executable);
  if (!text) return make_err(std::string("the program's path cannot go into a desktop entry"));
  const std::filesystem::path data_home = user_data_home();
  const std::filesystem::path applications = data_home / "applications";
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  if (ec) return make_err("cannot write the desktop entry: " + ec.message());
  {
    std::ofstream entry(applications / kDesktopEntryName, std::ios::trunc);
    entry << *text;
    if (!entry.flush()) return make_err(std::string("cannot write the desktop entry: write failed"));
  }
  const std::filesystem::path hicolor = data_home / "icons" / "hicolor";
  if (!std::filesystem::exists(hicolor / "256x256" / "apps" / (std::string(kAppIconName) + ".png"), ec))
    (void)write_hicolor_icons(hicolor);  // an entry without its icon still opens links
  auto registered = run_tool({"xdg-mime", "default", kDesktopEntryName, kLinkMimeType}, cancel);
  if (!registered) return make_err("xdg-mime default failed: " + registered.error());
  log::info(kTarget, "Registered {} as this user's handler of dorv: links", (applications / kDesktopEntryName).string());
  return LinkHandlerOutcome::Registered;
}

}  // namespace dorv::desktop::gtk
