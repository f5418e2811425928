// The real executable, copied into a scratch directory beside its own
// velstore.inf (its settings and log live beside the executable), run the
// ways a person or systemd runs it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/notify_listener.h"
#include "support/bridge_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each run of the executable logs these two lines when it creates the request and return service
// objects, whether or not any service then starts, so counting them gives the number of runs that
// built the objects.
const std::string kVelBanner = "Created New Instance of Vel Service.";
const std::string kReturnBanner = "Created New Instance of Return Service.";

// The store URL names a loopback port where nothing listens: these tests
// make no store call.
class Executable : public ::testing::Test {
 protected:
  // These pass straight through to the bridge: the request and response directories it set up, the
  // log beside the copied executable, and what the child wrote to stdout and stderr.
  std::string Req() const { return bridge_.RequestDir(); }
  std::string Resp() const { return bridge_.ResponseDir(); }
  std::string Log() const { return bridge_.Log(); }
  std::string Out() const { return bridge_.Out(); }
  std::string Err() const { return bridge_.Err(); }
  int LogCount(const std::string& needle) const { return bridge_.LogCount(needle); }

  // Spawn leaves the child running so the test can signal it and wait later; Run's int result is
  // what the tests compare as the exit status.
  void Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    bridge_.Spawn(args, extra_env);
  }
  int WaitForExit(std::chrono::milliseconds timeout = 10s) { return bridge_.WaitForExit(timeout); }
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return bridge_.Run(args, extra_env);
  }

  BridgeProcess bridge_{VELSTORESVC_PATH, {"ServiceURL=http://127.0.0.1:9/store"}};
  // Members are initialised in declaration order, so exe_ must stay below bridge_ or Exe() would
  // be called on a bridge that is not yet constructed.
  const std::string exe_ = bridge_.Exe();
};

TEST_F(Executable, ConsoleModeRunsBothServicesAndFollowsTheSignals) {
  Spawn({"/CONSOLE"});
  const std::string request_line = ">Using file exchange for requests on \"" + Req() + "\"";
  const std::string response_line = ">Using file exchange for responses on \"" + Resp() + "\"";
  // The wait is on exact counts: the response-directory line twice and the request service's NOT
  // terminated line once, which shows the execute handler has started.
  ASSERT_TRUE(WaitUntil([&] {
    return LogCount(response_line) == 2 && LogCount(">VEL Service is NOT terminated.") == 1;
  })) << Log();
  const std::string log = Log();
  // The request service object is created before the return service object.
  EXPECT_LT(log.find(kVelBanner), log.find(kReturnBanner));
  EXPECT_EQ(LogCount(request_line), 1);

  // Pause and continue reach the request service: its path line again.
  ASSERT_EQ(::kill(bridge_.pid(), SIGUSR1), 0);
  // The request line must reach exactly two only after both signals, one line more than at
  // start-up.
  ASSERT_EQ(::kill(bridge_.pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitUntil([&] { return LogCount(request_line) == 2; })) << Log();

  // SIGTERM has to end the whole process with status 0 within five seconds and leave nothing on
  // stderr.
  ASSERT_EQ(::kill(bridge_.pid(), SIGTERM), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_NE(Out().find(kVelBanner), std::string::npos) << "entries are echoed to stdout";
  EXPECT_NE(Out().find(kReturnBanner), std::string::npos);
  EXPECT_EQ(Err(), "");
}

// The request service's cycle is the request intake: a request naming no
// known function is answered at once, without any store call.
TEST_F(Executable, ConsoleModeAnswersARequestFromTheRequestDirectory) {
  // The request file and its empty entry under control/ exist before the process starts, so the
  // first intake cycle finds them.
  fs::create_directory(Req() + "control");
  WriteFile(Req() + "BAD.12Q", "\x02" "BAD.12Q\x1C\x1C" "NoSuchFunction\x1C" "XML;<a/>\x03");
  WriteFile(Req() + "control/BAD.12Q", "");
  Spawn({"/CONSOLE"});
  // The test waits for the response's control entry and only then reads BAD.12R, so the answer is
  // expected to be written by the time that entry appears.
  ASSERT_TRUE(WaitUntil([&] { return Exists(Resp() + "control/BAD.12R"); })) << Log();
  EXPECT_EQ(ReadFile(Resp() + "BAD.12R"), "BAD.12Q\x1C" "4\x1C" "Function Unknown\r\n");
  // Once the request is answered, its control entry is gone.
  EXPECT_FALSE(Exists(Req() + "control/BAD.12Q"));
  ASSERT_EQ(::kill(bridge_.pid(), SIGTERM), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
}

TEST_F(Executable, ConsoleModeStartsOnlyTheNamedService) {
  // Dash switches and a lower-case service name are accepted, and only the named return service
  // starts.
  Spawn({"-console", "velstorereturn"});
  ASSERT_TRUE(WaitUntil([&] { return LogCount("responses on") == 2; })) << Log();
  // SIGINT ends the process with status 0 just as SIGTERM does.
  ASSERT_EQ(::kill(bridge_.pid(), SIGINT), 0);
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_EQ(LogCount(kVelBanner), 1) << "both objects are created";
  EXPECT_EQ(LogCount("requests on"), 0);
  EXPECT_EQ(LogCount("VEL Service started executing."), 0);
}

TEST_F(Executable, UnderSystemdReportsReadyAndStopping) {
  NotifyListener manager(/*abstract=*/true);
  ASSERT_TRUE(manager.bound());
  // With no switch, NOTIFY_SOCKET points the process at the listener, so it runs the path it takes
  // under systemd.
  Spawn({}, {"NOTIFY_SOCKET=" + manager.address()});
  std::string message;
  // Receive is polled until a READY message or "<nothing>" comes back; if nothing came, the exact
  // comparison below fails.
  ASSERT_TRUE(WaitUntil([&] {
    message = manager.Receive();
    return message.find("READY=1") != std::string::npos || message == "<nothing>";
  }));
  EXPECT_EQ(message, "READY=1\nSTATUS=VelStore: running, VelStoreReturn: running");
  ASSERT_TRUE(WaitUntil([&] { return LogCount("responses on") == 2; })) << Log();

  ASSERT_EQ(::kill(bridge_.pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] {
    message = manager.Receive();
    return message.find("STOPPING=1") != std::string::npos || message == "<nothing>";
  }));
  // rfind at position 0 only matches at the start, so this checks that the message begins with
  // STOPPING=1.
  EXPECT_EQ(message.rfind("STOPPING=1\n", 0), 0u) << message;
  EXPECT_EQ(WaitForExit(5s), 0);
  EXPECT_EQ(Out(), "") << "no echo outside console mode";
  EXPECT_EQ(Err(), "");
}

TEST_F(Executable, WithoutSwitchOrServiceManagerTheDispatchFails) {
  // With neither a console switch nor a service manager, both objects are still created and
  // neither service runs, and the run ends with status 1 and the connect error on stderr.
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
  // VELSTORE_UNIT_DIR sends the unit file into the scratch directory.
  const std::string units = bridge_.Dir() + "units";
  fs::create_directory(units);
  const std::vector<std::string> env{"VELSTORE_UNIT_DIR=" + units};

  // Install prints its confirmation and writes velstoresvc.service, whose ExecStart names the
  // copied executable.
  EXPECT_EQ(Run({"/install"}, env), 0);
  EXPECT_EQ(Out(), "Service installed successfully\n");
  const std::string unit = ReadFile(units + "/velstoresvc.service");
  EXPECT_NE(unit.find("\nExecStart=" + exe_ + "\n"), std::string::npos) << unit;
  EXPECT_EQ(LogCount(kVelBanner), 1);
  EXPECT_EQ(LogCount(kReturnBanner), 1);

  // A second install fails with File exists, and this error shows twice on stderr; -SILENT
  // suppresses the stdout message, and both switch forms and letter cases are accepted.
  EXPECT_EQ(Run({"-INSTALL", "-SILENT"}, env), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(CountOf(Err(), "failed to install with error: \"File exists\""), 2) << Err();

  EXPECT_EQ(Run({"/UNINSTALL", "/silent"}, env), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_FALSE(Exists(units + "/velstoresvc.service"));
  // One banner per run: the install, the failed install and the uninstall.
  EXPECT_EQ(LogCount(kVelBanner), 3);
}

}  // namespace
