// The Secret Service probe on real buses: the run's session bus with its gnome-keyring (when
// scripts/with-keyring started one), a private bus where nothing offers the service, and no bus at all.

#include "platform/secret_service_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/secret_service.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dorv::platform {
namespace {

// A bus of its own, without the session's service folders: nothing on it is activatable.
class PrivateBus {
 public:
  PrivateBus() {
    config_ = dir_.path() / "bus.conf";
    std::ofstream(config_) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir="
                           << dir_.path().string()
                           << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string config_arg = "--config-file=" + config_.string();
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  testing::TempDir dir_;
  std::filesystem::path config_;
  pid_t pid_ = -1;
  std::string address_;
};

TEST(SecretServiceProbe, FindsTheKeyringOnTheSessionBusAndNothingElsewhere) {
  if (testing::secret_service_ready()) {
    EXPECT_TRUE(secret_service_reachable());
  }

  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  EXPECT_FALSE(secret_service_reachable(bus.address()));

  EXPECT_FALSE(secret_service_reachable(std::string("unix:path=/nonexistent/dorv-test-bus")));
}

}  // namespace
}  // namespace dorv::platform
