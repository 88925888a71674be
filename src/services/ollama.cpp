/*
 * Runs a local model server as a child process and decides when a server already listening may be
 * used instead. A start goes through the held child, then a probe of the stored port, then a spawn
 * on each port of the range, and leaves the child and its port in the shared fields for later
 * calls. Socket owners read from the kernel's TCP tables keep another user's server from being
 * taken for ours. The functions that take Fields rely on a lock the caller already holds, while
 * the auto-start and exit functions take it themselves.
 */
#include "services/ollama.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dorv::services {
namespace {

constexpr std::string_view kLog = "dorv_desktop_lib::ollama";
constexpr std::string_view kLibLog = "dorv_desktop_lib";
constexpr int kMaxTcpTableLines = 200'000;

// Whether a listening socket bound to `address` (as the kernel's TCP tables print it) takes
// connections to 127.0.0.1.
bool reaches_loopback_v4(std::string_view address) {
  // Each IPv4 address is printed as one 32-bit word, so on a little-endian machine the bytes 7F 00
  // 00 01 appear as 0100007F.
  return address == "0100007F" || address == "00000000";  // 127.0.0.1 or any, as the kernel prints them
}

bool reaches_loopback_v6(std::string_view address) {
  return address == "00000000000000000000000000000000" ||  // "::" (dual stack)
         address == "0000000000000000FFFF00000100007F" ||  // ::ffff:127.0.0.1
         address == "0000000000000000FFFF000000000000";    // ::ffff:0.0.0.0
}

// Merges one table's matches into `found`, which may already hold an owner from the other table. A
// table that cannot be opened yields no lines and leaves `found` as it was.
void scan_tcp_table(const char* path, bool v6, std::uint16_t port, std::optional<uid_t>& found, uid_t preferred) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  for (int n = 0; n < kMaxTcpTableLines && std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    uid_t uid = 0;
    // The two queue sizes share one token, as do the timer's two parts, so the uid is the eighth
    // field. A line that does not parse this far is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A") continue;  // LISTEN
    auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port follows the colon in hexadecimal: "0100007F:2CAB" gives 11435.
    unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
    if (local_port != port) continue;
    std::string_view address(local.data(), colon);
    if (!(v6 ? reaches_loopback_v6(address) : reaches_loopback_v4(address))) continue;
    // With `preferred` 1000 and matching sockets of users 1000, 0 and 1000, `found` goes to 1000,
    // then 0, and stays 0.
    if (!found || *found == preferred) found = uid;  // a foreign owner, once seen, is kept
  }
}

// The listener's owner; when several sockets match, any owner other than `own` wins.
std::optional<uid_t> listener_owner(std::uint16_t port, uid_t own) {
  // Both scans share one result, so a foreign owner in either table outweighs our own socket in
  // the other.
  std::optional<uid_t> found;
  scan_tcp_table("/proc/net/tcp", false, port, found, own);
  scan_tcp_table("/proc/net/tcp6", true, port, found, own);
  return found;
}

}  // namespace

std::optional<uid_t> loopback_listener_uid(std::uint16_t port) { return listener_owner(port, ::getuid()); }

OllamaState::OllamaState(const std::filesystem::path& install_dir, std::uint16_t first_port) {
  // No child exists yet, but the first start probes this port and can reuse a server that is
  // already there.
  fields_.port = first_port;
  fields_.binary_path = install_dir / "bin" / "ollama";
  fields_.models_dir = install_dir / "models";
}

std::filesystem::path OllamaState::default_install_dir() {
  auto data_dir = platform::resolve_data_dir();
  std::filesystem::path base = data_dir ? data_dir->parent_path() : std::filesystem::path(".");
  return base / "com.dorv.app" / "ollama";
}

std::filesystem::path OllamaState::install_dir_of(const std::filesystem::path& binary_path) {
  // Two steps up: "/x/ollama/bin/ollama" gives "/x/ollama". A bare file name gives an empty path,
  // which the download rejects.
  return binary_path.parent_path().parent_path();
}

// The lock moves into the Guard, so the fields stay locked for as long as the Guard lives.
OllamaState::Guard OllamaState::lock() { return Guard(std::unique_lock(mu_), &fields_); }

std::optional<OllamaState::Guard> OllamaState::try_lock() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(std::move(lock), &fields_);
}

std::optional<std::uint16_t> ollama_first_port_from_env() {
  const char* text = std::getenv("DORV_OLLAMA_FIRST_PORT");
  // At most five characters keeps the sum below at 99999 or less, so it cannot overflow.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(*c - '0');
  }
  // The whole range must fit: 65531 passes because its last port is 65535, while 65532 would need
  // 65536.
  if (port < 1024 || port + kOllamaPortCount - 1 > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool probe_ollama(std::uint16_t port, std::chrono::milliseconds timeout, const platform::CancellationToken* cancel) {
  platform::HttpClient client;
  platform::HttpRequest request;
  request.cancel = cancel;
  request.url = fmt::format("http://127.0.0.1:{}", port);
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  request.no_proxy = true;
  request.body_sink = [](std::string_view) { return true; };  // the body does not matter
  auto response = client.send(request);
  return response.ok() && response->status >= 200 && response->status <= 299;
}

std::optional<std::uint16_t> managed_ollama_port(OllamaState::Fields& state) {
  if (!state.child) return std::nullopt;
  if (!state.child->is_running()) {
    log::info(kLog, "Managed Ollama process on port {} has exited", state.port);
    // Only the child is dropped. The port stays, so the next start probes it first.
    state.child.reset();
    return std::nullopt;
  }
  return state.port;
}

Result<std::uint16_t, std::string> start_ollama(OllamaState::Fields& state, const OllamaStartOptions& options) {
  if (managed_ollama_port(state)) return state.port;

  if (probe_ollama(state.port, options.probe_timeout, &options.cancel)) {
    // A listener whose owner cannot be found compares unequal too, so an answering server of
    // unknown owner is not reused.
    if (listener_owner(state.port, options.owner_uid) == options.owner_uid) {
      log::info(kLog, "Reusing existing Ollama process on port {}", state.port);
      return state.port;
    }
    log::warn(kLog, "Not reusing the server on port {}: it does not belong to this user", state.port);
  }

  std::error_code ec;
  // With an error code passed, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::exists(state.binary_path, ec)) return make_err(std::string("Ollama binary not found"));

  // The counter is 32 bits wide so that a range near 65535 runs into the check below instead of
  // wrapping round to port 0.
  for (std::uint32_t port = options.first_port; port < options.first_port + std::uint32_t{kOllamaPortCount};
       ++port) {
    if (port > 65535) break;
    auto p = static_cast<std::uint16_t>(port);
    // Only a foreign listener rules a port out; a free port, or one held by this user, goes on to
    // the spawn.
    if (auto owner = listener_owner(p, options.owner_uid); owner && *owner != options.owner_uid) {
      log::info(kLog, "Port {} is held by another user; trying the next one", p);
      continue;
    }
    auto child = platform::ChildProcess::spawn({
        .program = state.binary_path,
        .args = {"serve"},
        .env = {{"OLLAMA_HOST", fmt::format("127.0.0.1:{}", p)}, {"OLLAMA_MODELS", state.models_dir.string()}},
    });
    if (!child.ok()) {
      log::warn(kLog, "Failed to spawn Ollama on port {}: {}", p, child.error());
      continue;
    }
    state.child = std::move(child).value();  // drops, and so kills, any previous child
    state.port = p;
    // Each round pauses first, then probes: with the defaults, 30 rounds of 500 ms plus up to 2000
    // ms make the 75 s limit.
    for (int attempt = 0; attempt < options.probe_attempts; ++attempt) {
      if (options.cancel.wait_for(options.probe_pause)) break;
      // Checked before the probe, so that an answer from some other server is not credited to a
      // child that has already exited.
      bool alive = state.child->is_running();
      if (alive && probe_ollama(p, options.probe_timeout, &options.cancel)) {
        log::info(kLog, "Managed Ollama started on port {}", p);
        return p;
      }
      if (!alive) break;  // it will never answer; whatever listens there is not our child
    }
    // Cancellation, an exited child and used-up attempts all end here, so no failed start leaves a
    // child in the state.
    stop_ollama(state);
    if (options.cancel.is_cancelled()) return make_err(std::string("Ollama start cancelled"));
    return make_err(std::string("Ollama started but not responding"));
  }
  return make_err(std::string("Failed to start Ollama on any port"));
}

void stop_ollama(OllamaState::Fields& state) {
  std::optional<platform::ChildProcess> child = std::move(state.child);
  // Moving from an optional leaves it engaged with a moved-from value; without this reset the
  // state would still seem to hold a child.
  state.child.reset();
  if (!child) return;
  if (child->kill_and_wait().ok()) log::info(kLog, "Killed managed Ollama process");
}

void ollama_auto_start(OllamaState& state, const OllamaStartOptions& options) {
  // Held until the outcome is logged, so ollama_kill_on_exit finds the lock taken while this start
  // runs.
  auto guard = state.lock();
  auto port = start_ollama(*guard, options);
  if (port.ok())
    log::info(kLibLog, "Managed Ollama auto-started on port {}", port.value());
  else
    log::warn(kLibLog, "Managed Ollama auto-start failed: {}", port.error());
}

void ollama_kill_on_exit(OllamaState& state) {
  // Waiting here could hold up the exit for a whole readiness wait, so a busy lock means returning
  // at once.
  auto guard = state.try_lock();
  if (!guard || !(*guard)->child) return;
  (*guard)->child->kill();
  log::info(kLibLog, "Killed managed Ollama on exit");
}

}  // namespace dorv::services
