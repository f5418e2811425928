// Installation as a systemd unit, into a temporary unit directory.
#include "host/service_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "host/error_report.h"
#include "host/hosted_service.h"
#include "host/systemd_unit_posix.h"

namespace {

namespace fs = std::filesystem;

// Gives HostedService a fixed name and display name and nothing else, which is all the installer
// reads here.
class NamedService : public HostedService {
 public:
  NamedService(const char* name, const char* display)
      : HostedService(ServiceDefinition{name, display}) {}
};

class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place and returns null on failure, so dir_ is taken from the
    // edited pattern.
    std::string pattern = (fs::temp_directory_path() / "velunits-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("VELSTORE_UNIT_DIR", dir_.c_str(), 1);
    // Every host error report is kept as a "source: text" line, so tests can compare the whole
    // sequence as one string.
    SetHostErrorHookForTesting([this](std::string_view source, std::string_view text) {
      reports_ += std::string(source) + ": " + std::string(text) + "\n";
    });
  }
  void TearDown() override {
    // The hook captures this and is cleared first, so no later report can reach a destroyed
    // fixture.
    SetHostErrorHookForTesting(nullptr);
    ::unsetenv("VELSTORE_UNIT_DIR");
    fs::remove_all(dir_);
  }

  bool Install(bool silent = false) {
    // The streams are emptied first, so each check sees only the output of the latest call.
    out_.str("");
    err_.str("");
    return InstallServices(services_, silent, out_, err_);
  }
  bool Uninstall(bool silent = false) {
    out_.str("");
    err_.str("");
    return UninstallServices(services_, silent, out_, err_);
  }
  // Both services share this one unit file.
  std::string UnitPath() const { return dir_ + "/velstoresvc.service"; }

  NamedService request_{"VelStore", "Tavric Lumora > VelStore"};
  NamedService ret_{"VelStoreReturn", "Tavric Lumora < VelStore Return"};
  // The order matters: the Description line and the error lines list the services in this order.
  std::vector<HostedService*> services_{&request_, &ret_};
  std::string dir_;
  std::ostringstream out_, err_;
  std::string reports_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ServiceInstallTest, InstallWritesOneUnitAndASecondInstallFailsPerService) {
  ASSERT_TRUE(Install());
  EXPECT_EQ(out_.str(), "Service installed successfully\n");
  EXPECT_EQ(err_.str(), "");
  const std::string unit = ReadFile(UnitPath());
  const std::vector<std::string> lines = {
      "Type=notify",
      "ExecStart=" + ExecutablePath(),
      "WantedBy=multi-user.target",
      "UMask=0027",
      "NoNewPrivileges=yes",
      "Environment=LANG=C.UTF-8",
      "TasksMax=4096",
      "Description=Tavric Lumora > VelStore, Tavric Lumora < VelStore Return",
  };
  for (const std::string& line : lines) {
    // Each line is searched for with a newline on both sides, so it must appear as a whole line
    // and not as a prefix; the order of the lines is not checked.
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  }
  // Masking with perms::all drops the special bits, leaving mode 0644 to compare.
  EXPECT_EQ(fs::status(UnitPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // Silent mode does not hide failures: both runs give one error line per service with the
  // system's error text, and no success line.
  for (bool silent : {false, true}) {
    EXPECT_FALSE(Install(silent));
    EXPECT_EQ(err_.str(),
              "Service \"Tavric Lumora > VelStore\" failed to install with error: \"File exists\"\n"
              "Service \"Tavric Lumora < VelStore Return\" failed to install with error: \"File "
              "exists\"\n");
    EXPECT_EQ(out_.str(), "") << "no success line after a failure";
  }
  EXPECT_EQ(ReadFile(UnitPath()), unit) << "the existing unit is left alone";
}

TEST_F(ServiceInstallTest, UninstallRemovesTheUnitAndFailsPerServiceWhenItIsGone) {
  // A silent install writes no success line to out_.
  ASSERT_TRUE(Install(/*silent=*/true));
  EXPECT_EQ(out_.str(), "");
  ASSERT_TRUE(Uninstall());
  EXPECT_EQ(out_.str(), "Service uninstalled successfully\n");
  EXPECT_FALSE(fs::exists(UnitPath()));

  EXPECT_FALSE(Uninstall());
  EXPECT_EQ(err_.str(),
            "Service \"Tavric Lumora > VelStore\" failed to uninstall with error: \"No such file "
            "or directory\"\n"
            "Service \"Tavric Lumora < VelStore Return\" failed to uninstall with error: \"No "
            "such file or directory\"\n");
  EXPECT_EQ(out_.str(), "");
  // Per-service failures go only to err_; none of them reaches the error hook.
  EXPECT_TRUE(reports_.empty());
}

// Without a unit directory, each call reports once through the hook, naming the executable and the
// directory, and prints nothing; two calls give the same report twice.
TEST_F(ServiceInstallTest, MissingUnitDirectoryIsReportedAndNothingIsWritten) {
  ::setenv("VELSTORE_UNIT_DIR", (dir_ + "/absent").c_str(), 1);
  EXPECT_FALSE(Install());
  EXPECT_FALSE(Uninstall());
  EXPECT_EQ(out_.str() + err_.str(), "");
  const std::string report = ExecutableFileName() +
                             ": The service manager could not be opened: No such file or "
                             "directory (" + dir_ + "/absent)\n";
  EXPECT_EQ(reports_, report + report);
}

TEST(SystemdUnit, ExecStartWordKeepsTheExecutablePathLiteral) {
  struct Case {
    const char* path;
    const char* word;
  };
  // A plain path stays as it is, and a space makes the word double-quoted. Percent and dollar
  // signs are doubled so systemd does not expand them, and a backslash or quote inside quotes gets
  // a backslash.
  const Case cases[] = {
      {"/opt/vel/velstoresvc", "/opt/vel/velstoresvc"},
      {"/opt/vel 2/velstoresvc", "\"/opt/vel 2/velstoresvc\""},
      {"/opt/100%/$HOME/x", "/opt/100%%/$$HOME/x"},
      {"/opt/a\\b\"c", "\"/opt/a\\\\b\\\"c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitCommandWord(c.path), c.word) << c.path;

  NamedService service("VelStore", "Tavric Lumora > VelStore");
  // A newline in the path would start a new line in the unit, so SystemdUnitText must throw
  // invalid_argument rather than write it.
  EXPECT_THROW(SystemdUnitText({&service}, "/opt/x\nExecStartPre=/bin/evil"),
               std::invalid_argument);
}

}  // namespace
