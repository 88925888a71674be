// Long waits (a sign-in waiting for the browser, a model server's readiness, the update check's
// interval) hold threads of their own: a short command still answers at once, and Quit (the run time's
// shutdown) ends every one of them without waiting.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "accounts/token_map.h"
#include "app/run.h"
#include "services/ollama.h"
#include "platform/http_client.h"
#include "support/fake_shell.h"
#include "support/file_io.h"
#include "support/free_ports.h"
#include "support/temp_dir.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using Answer = Result<nlohmann::ordered_json, std::string>;
namespace fs = std::filesystem;

// A model-server runtime that starts but never answers; it writes its pid so the test can see it go.
fs::path install_silent_runtime(const fs::path& install_dir) {
  fs::create_directories(install_dir / "bin");
  fs::path binary = install_dir / "bin" / "ollama";
  std::ofstream(binary) << "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n";
  ::chmod(binary.c_str(), 0755);
  return binary;
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(LongWaits, ShortCommandsAnswerAtOnceAndQuitEndsEveryWait) {
  ::setenv("GMAIL_DESKTOP_CLIENT_ID", "test-client", 1);  // no look-up on the API server
  testing::TempDir dir;
  fs::path binary = install_silent_runtime(dir.path() / "ollama");

  std::mutex mu;
  std::vector<std::pair<std::string, Answer>> answers;  // guarded by mu
  auto record = [&](std::string name) {
    return [&, name](Answer a) {
      std::lock_guard lock(mu);
      answers.emplace_back(name, std::move(a));
    };
  };

  auto shell = std::make_unique<testing::FakeShell>();
  shell->states().manage(std::make_shared<accounts::TokenMap>(std::make_shared<platform::HttpClient>()));
  const std::uint16_t ports = testing::free_port_range(services::kOllamaPortCount);  // not the shared 11435
  shell->states().manage(std::make_shared<services::OllamaState>(dir.path() / "ollama", ports));
  shell->states().manage(std::make_shared<services::OllamaStartOptions>(services::OllamaStartOptions{.first_port = ports}));
  services::UpdaterConfig updater;
  updater.endpoints = {"http://127.0.0.1:9/never-asked"};
  shell->states().manage(std::make_shared<services::UpdaterConfig>(updater));

  // More pending long waits than the pool has threads: three sign-ins, a model start, the update check.
  for (int i = 0; i < 3; ++i) shell->call_async("start_oauth", nlohmann::json{{"provider", "gmail"}}, record("start_oauth"));
  shell->call_async("start_managed_ollama", nlohmann::json::object(), record("start_managed_ollama"));
  app::start_update_check(*shell, services::UpdateCheckWaits{.first = 10min});
  for (int spin = 0; spin < 500 && shell->opened_urls().size() < 3; ++spin) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(shell->opened_urls().size(), 3u);  // every sign-in waits for its browser now

  auto health = shell->call("check_health", nlohmann::json::object(), 10s);
  ASSERT_TRUE(health.has_value()) << "a short command waited for the long ones";
  EXPECT_EQ(health->value(), "stub: health check not implemented");

  // The model server's runtime was started and is in its readiness wait.
  fs::path pid_file = binary.string() + ".pid";
  for (int spin = 0; spin < 1000 && !fs::exists(pid_file); ++spin) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(pid_file));
  pid_t child = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(process_alive(child));

  // Quit: the shell and its run time go away; nothing is waited for.
  auto before = std::chrono::steady_clock::now();
  shell.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ::unsetenv("GMAIL_DESKTOP_CLIENT_ID");

  std::lock_guard lock(mu);
  ASSERT_EQ(answers.size(), 4u);  // every pending command was answered
  for (const auto& [name, answer] : answers) {
    if (name == "start_oauth") {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value()["message"], "Sign-in cancelled: Dorv is quitting.");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "Ollama start cancelled");
    }
  }
  for (int spin = 0; spin < 500 && process_alive(child); ++spin) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(child)) << "the started model server outlived Quit";
}

}  // namespace
}  // namespace dorv
