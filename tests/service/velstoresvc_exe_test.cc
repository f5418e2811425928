// The real executable, copied into a scratch directory beside its own
// velstore.inf (its settings and log live beside the executable), run the
// ways a person or systemd runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch_dir.h"
#include "host/notify_listener.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kVelBanner = "Created New Instance of Vel Service.";
const std::string kReturnBanner = "Created New Instance of Return Service.";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_.path() + "velstoresvc";
    fs::copy_file(VELSTORESVC_PATH, exe_);
    fs::create_directory(Req());
    fs::create_directory(Resp());
    WriteFile(dir_.path() + "velstore.inf",
              "ServiceURL=http://127.0.0.1:9/store\r\nREQUESTPATH=" + Req() +
                  "\r\nRESPONSEPATH=" + Resp() + "\r\n");
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Req() const { return dir_.path() + "req/"; }
  std::string Resp() const { return dir_.path() + "resp/"; }
  std::string Log() const { return ReadFile(dir_.path() + "velStorelog.txt"); }
  std::string Out() const { return ReadFile(dir_.path() + "stdout.txt"); }
  std::string Err() const { return ReadFile(dir_.path() + "stderr.txt"); }
  int LogCount(const std::string& needle) const { return CountOf(Log(), needle); }

  // Starts the copy with `args`; the environment is this process's without
  // the service manager's variables, plus `extra_env`.
  void Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("NOTIFY_SOCKET=", 0) == 0 || entry.rfind("VELSTORE_UNIT_DIR=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_text{exe_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const std::string out = dir_.path() + "stdout.txt";
    const std::string err = dir_.path() + "stderr.txt";
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawn(&pid_, exe_.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << std::strerror(rc);
  }

  // The exit status, or -1 when the process has not ended in time.
  int WaitForExit(std::chrono::milliseconds timeout = 10s) {
    int status = 0;
    const bool ended = WaitUntil(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    Spawn(args, extra_env);
    return WaitForExit();
  }

  ScratchDir dir_;
  std::string exe_;
  pid_t pid_ = -1;
};

TEST_F(Executable, ConsoleModeRunsBothServicesAndFollowsTheSignals) {
  Spawn({"/CONSOLE"});
  const std::string request_line = ">Using file exchange for requests on \"" + Req() + "\"";
  const std::string response_line = ">Using file exchange for responses on \"" + Resp() + "\"";
  ASSERT_TRUE(WaitUntil([&] {
    return LogCount(response_line) == 2 && LogCount(">VEL Service is NOT terminated.") == 1;
  })) << Log();
  const std::string log = Log();
  EXPECT_LT(log.find(kVelBanner), log.find(kReturnBanner));
  EXPECT_EQ(LogCount(request_line), 1);

  // Pause and continue reach the request service: its path line again.
  ASSERT_EQ(::kill(pid_, SIGUSR1), 0);
  ASSERT_EQ(::kill(pid_, SIGUSR2), 0);
  ASSERT_TRUE(WaitUntil([&] { return LogCount(request_line) == 2; })) << Log();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_NE(Out().find(kVelBanner), std::string::npos) << "entries are echoed to stdout";
  EXPECT_NE(Out().find(kReturnBanner), std::string::npos);
  EXPECT_EQ(Err(), "");
}

// The request service's cycle is the request intake: a request naming no
// known function is answered at once, without any store call.
TEST_F(Executable, ConsoleModeAnswersARequestFromTheRequestDirectory) {
  fs::create_directory(Req() + "control");
  WriteFile(Req() + "BAD.12Q", "\x02" "BAD.12Q\x1C\x1C" "NoSuchFunction\x1C" "XML;<a/>\x03");
  WriteFile(Req() + "control/BAD.12Q", "");
  Spawn({"/CONSOLE"});
  ASSERT_TRUE(WaitUntil([&] { return Exists(Resp() + "control/BAD.12R"); })) << Log();
  EXPECT_EQ(ReadFile(Resp() + "BAD.12R"), "BAD.12Q\x1C" "4\x1C" "Function Unknown\r\n");
  EXPECT_FALSE(Exists(Req() + "control/BAD.12Q"));
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
}

TEST_F(Executable, ConsoleModeStartsOnlyTheNamedService) {
  Spawn({"-console", "velstorereturn"});
  ASSERT_TRUE(WaitUntil([&] { return LogCount("responses on") == 2; })) << Log();
  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_EQ(LogCount(kVelBanner), 1) << "both objects are created";
  EXPECT_EQ(LogCount("requests on"), 0);
  EXPECT_EQ(LogCount("VEL Service started executing."), 0);
}

TEST_F(Executable, UnderSystemdReportsReadyAndStopping) {
  NotifyListener manager(/*abstract=*/true);
  ASSERT_TRUE(manager.bound());
  Spawn({}, {"NOTIFY_SOCKET=" + manager.address()});
  std::string message;
  ASSERT_TRUE(WaitUntil([&] {
    message = manager.Receive();
    return message.find("READY=1") != std::string::npos || message == "<nothing>";
  }));
  EXPECT_EQ(message, "READY=1\nSTATUS=VelStore: running, VelStoreReturn: running");
  ASSERT_TRUE(WaitUntil([&] { return LogCount("responses on") == 2; })) << Log();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] {
    message = manager.Receive();
    return message.find("STOPPING=1") != std::string::npos || message == "<nothing>";
  }));
  EXPECT_EQ(message.rfind("STOPPING=1\n", 0), 0u) << message;
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_EQ(Out(), "") << "no echo outside console mode";
  EXPECT_EQ(Err(), "");
}

TEST_F(Executable, WithoutSwitchOrServiceManagerTheDispatchFails) {
  EXPECT_EQ(Run({"/SILENT"}), 1);
  EXPECT_EQ(LogCount(kVelBanner), 1);
  EXPECT_EQ(LogCount(kReturnBanner), 1);
  EXPECT_EQ(LogCount("Service started executing"), 0);
  EXPECT_NE(Err().find("velstoresvc: The service process could not connect to the service "
                       "manager"),
            std::string::npos)
      << Err();
}

TEST_F(Executable, InstallAndUninstallWriteTheUnitAndLogBothBanners) {
  const std::string units = dir_.path() + "units";
  fs::create_directory(units);
  const std::vector<std::string> env{"VELSTORE_UNIT_DIR=" + units};

  EXPECT_EQ(Run({"/install"}, env), 0);
  EXPECT_EQ(Out(), "Service installed successfully\n");
  const std::string unit = ReadFile(units + "/velstoresvc.service");
  EXPECT_NE(unit.find("\nExecStart=" + exe_ + "\n"), std::string::npos) << unit;
  EXPECT_EQ(LogCount(kVelBanner), 1);
  EXPECT_EQ(LogCount(kReturnBanner), 1);

  EXPECT_EQ(Run({"-INSTALL", "-SILENT"}, env), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(CountOf(Err(), "failed to install with error: \"File exists\""), 2) << Err();

  EXPECT_EQ(Run({"/UNINSTALL", "/silent"}, env), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_FALSE(Exists(units + "/velstoresvc.service"));
  EXPECT_EQ(LogCount(kVelBanner), 3);
}

}  // namespace
