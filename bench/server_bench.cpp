// The loopback server against nginx serving the same folder on 127.0.0.1, measured with wrk in the
// same run: GET /health with the session token (nginx answers the same JSON from its config) and a
// 100 KiB static asset. Prints requests per second of both and the ratio dorv / nginx.
// Bounded: each of the four runs lasts DORV_BENCH_SECONDS (default 5) seconds, two threads, 32
// connections. Needs the Debian packages wrk and nginx (scripts/packages/bench.txt).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "platform/runtime.h"
#include "server/child_process.h"
#include "server/mod.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dorv::testing::ChildProcess;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Requests per second that wrk measured, or nullopt when it failed.
std::optional<double> wrk(const std::string& url, const fs::path& script, int seconds) {
  std::vector<std::string> argv = {"wrk", "-t2", "-c32", "-d" + std::to_string(seconds) + "s"};
  if (!script.empty()) argv.insert(argv.end(), {"-s", script.string()});
  argv.push_back(url);
  ChildProcess run(argv);
  auto st = run.wait(std::chrono::seconds(seconds + 30));
  std::smatch m;
  const std::string out = run.out();
  if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0 || !std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
    return std::nullopt;
  if (out.find("Non-2xx") != std::string::npos) return std::nullopt;  // a wrong answer is no speed
  return std::stod(m[1].str());
}

}  // namespace

int main() {
  if (std::system("command -v wrk >/dev/null && command -v nginx >/dev/null") != 0) {
    std::puts("server_bench: wrk and nginx are needed (scripts/bootstrap installs scripts/packages/bench.txt)");
    return 1;
  }
  const char* env_seconds = std::getenv("DORV_BENCH_SECONDS");
  const int seconds = env_seconds ? std::max(1, std::atoi(env_seconds)) : 5;

  dorv::testing::TempDir tmp;
  const fs::path dist = tmp.path() / "dist";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<!doctype html><title>Dorv</title>";
  std::ofstream(dist / "assets" / "app.js") << std::string(100 * 1024, 'a');

  dorv::platform::Runtime runtime(4, 1);
  dorv::server::ServerOptions options;
  options.version = "0.1.50";
  options.preferred_port = 0;
  auto started = dorv::server::start_localhost_server(runtime.io(), dist, options);
  if (!started) {
    std::printf("server_bench: %s\n", started.error().c_str());
    return 1;
  }
  // The token goes to wrk through a private script file, not its command line.
  const fs::path script = tmp.path() / "token.lua";
  std::ofstream(script) << "wrk.headers[\"Authorization\"] = \"Bearer " << started->session_token << "\"\n";

  const std::uint16_t nginx_port = free_port();
  const fs::path conf = tmp.path() / "nginx.conf";
  {
    std::ofstream c(conf);
    if (::geteuid() == 0) c << "user root;\n";  // the workers must read the private temporary folder
    c << "worker_processes 4;\ndaemon off;\npid " << (tmp.path() / "nginx.pid").string() << ";\n"
      << "error_log " << (tmp.path() / "error.log").string() << ";\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n  sendfile on;\n"
      << "  client_body_temp_path " << tmp.path().string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << nginx_port << ";\n    root " << dist.string() << ";\n"
      << "    location = /health { default_type application/json; return 200 '{\"status\":\"ok\",\"version\":\"0.1.50\"}'; }\n"
      << "    location / { try_files $uri /index.html; }\n  }\n}\n";
  }
  ChildProcess nginx({"nginx", "-c", conf.string(), "-p", tmp.path().string(), "-e", (tmp.path() / "error.log").string()});
  for (int i = 0; i < 100 && !port_answers(nginx_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!port_answers(nginx_port)) {
    std::printf("server_bench: nginx did not start: %s\n", dorv::testing::read_file(tmp.path() / "error.log").c_str());
    return 1;
  }

  const std::string dorv_base = "http://127.0.0.1:" + std::to_string(started->port);
  const std::string nginx_base = "http://127.0.0.1:" + std::to_string(nginx_port);
  struct Row {
    const char* name;
    std::string path;
    bool token;
  } rows[] = {{"GET /health (token)", "/health", true}, {"GET /assets/app.js (100 KiB)", "/assets/app.js", false}};
  std::printf("%-30s %14s %14s %8s\n", "request", "dorv req/s", "nginx req/s", "ratio");
  int failures = 0;
  for (const auto& row : rows) {
    auto ours = wrk(dorv_base + row.path, row.token ? script : fs::path{}, seconds);
    auto peer = wrk(nginx_base + row.path, {}, seconds);
    if (!ours || !peer) {
      std::printf("%-30s run failed\n", row.name);
      ++failures;
      continue;
    }
    std::printf("%-30s %14.0f %14.0f %8.2f\n", row.name, *ours, *peer, *ours / *peer);
  }
  nginx.signal(SIGQUIT);
  nginx.wait(std::chrono::seconds(10));
  started->shutdown.send();
  started->task.wait_stopped(std::chrono::seconds(10));
  return failures == 0 ? 0 : 1;
}
