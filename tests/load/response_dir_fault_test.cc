// A response directory that cannot be written, even by root: answers that
// cannot be written are reported in the log and never announced by a
// control file, the service keeps running, and once the directory can be
// written again the next answers arrive normally.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "load/load_support.h"
#include "support/bridge_process.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// Sets or clears the immutable flag of a directory: nothing, root included,
// can then create, rename or remove entries in it. Entries of directories
// below it stay writable. False (errno set) when the file system or the
// process's privileges do not allow it.
bool SetImmutable(const std::string& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return done;
}

// One way to make the response directory unwritable, and to undo it.
struct BlockedDirCase {
  const char* name;
  // The RESPONSEPATH setting, relative to the scratch directory.
  const char* response_path;
  // Blocks writes; false when this system cannot (the reason in `why`).
  std::function<bool(const std::string& scratch, std::string& why)> block;
  std::function<void(const std::string& scratch)> unblock;
};

// Names the case in test listings.
void PrintTo(const BlockedDirCase& c, std::ostream* os) { *os << c.name; }

const BlockedDirCase kCases[] = {
    // The response directory's parent is a regular file, so the directory
    // can neither exist nor be created.
    {"ParentIsARegularFile", "out/resp/",
     [](const std::string& scratch, std::string&) {
       WriteFile(scratch + "out", "in the way");
       return true;
     },
     [](const std::string& scratch) { fs::remove(scratch + "out"); }},
    // The response directory is immutable while its control subdirectory
    // stays writable: only the response files fail, so a control file
    // written anyway would show.
    {"ImmutableDirectory", "resp/",
     [](const std::string& scratch, std::string& why) {
       fs::create_directories(scratch + "resp/control");
       if (SetImmutable(scratch + "resp", true)) return true;
       why = std::string("the immutable flag cannot be set here: ") + std::strerror(errno);
       return false;
     },
     [](const std::string& scratch) { SetImmutable(scratch + "resp", false); }},
};

// Undoes a case's block when the test ends, before the scratch directory
// is removed.
class Unblock {
 public:
  Unblock(const BlockedDirCase& c, std::string scratch) : case_(c), scratch_(std::move(scratch)) {}
  ~Unblock() { Now(); }
  Unblock(const Unblock&) = delete;
  Unblock& operator=(const Unblock&) = delete;
  void Now() {
    if (!done_) case_.unblock(scratch_);
    done_ = true;
  }

 private:
  const BlockedDirCase& case_;
  std::string scratch_;
  bool done_ = false;
};

class BlockedResponseDir : public ::testing::TestWithParam<BlockedDirCase> {
 protected:
  // Every control file in `response_dir`/control/ has its response file.
  static void ExpectNoControlWithoutResponse(const std::string& response_dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(response_dir + "control", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      EXPECT_TRUE(fs::exists(response_dir + name)) << "control file " << name << " announces nothing";
    }
  }

  static std::vector<std::string> Drop(BridgeProcess& bridge, const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) {
      names.push_back(RequestName(prefix, n));
      bridge.DropRequest(names.back(),
                         RequestText(names.back(), "FindPatient", ArgumentFor(names.back())));
    }
    return names;
  }
};

TEST_P(BlockedResponseDir, WriteErrorsAreLoggedAndTheServiceRecovers) {
  MockStore store(EchoReply);
  BridgeProcess bridge(VELSTORESVC_PATH, {});
  const std::string response_dir = bridge.Dir() + GetParam().response_path;
  bridge.WriteSettings({"ServiceURL=" + store.Url(), "RESPONSEPATH=" + response_dir});
  std::string why;
  if (!GetParam().block(bridge.Dir(), why)) GTEST_SKIP() << why;
  Unblock unblock(GetParam(), bridge.Dir());
  bridge.Start();
  const int count = Scaled(20, 5);

  const std::vector<std::string> lost = Drop(bridge, "B", count);
  ASSERT_TRUE(WaitSlowly([&] { return bridge.LogCount(">Response write error: ") >= count; }, 60s))
      << bridge.Log();
  for (const std::string& name : lost) {
    EXPECT_EQ(bridge.LogCount(">Response write error: Cannot create file \"" + response_dir +
                              ResponseNameFor(name) + "\". "),
              1)
        << name;
  }
  EXPECT_EQ(CountVisible(response_dir + "control"), 0u) << "no control file without its response";
  EXPECT_EQ(CountVisible(bridge.RequestDir() + "control"), 0u);
  EXPECT_TRUE(StillRunning(bridge.pid()));

  unblock.Now();
  const std::vector<std::string> answered = Drop(bridge, "C", count);
  for (const std::string& name : answered) {
    const std::string control = response_dir + "control/" + ResponseNameFor(name);
    ASSERT_TRUE(WaitSlowly([&] { return fs::exists(control); }, 60s, 20ms))
        << name << "\n" << bridge.Log();
    EXPECT_EQ(ReadFile(response_dir + ResponseNameFor(name)),
              name + "\x1C" "FindPatient\x1C" + ArgumentFor(name) + "\r\n");
  }
  for (const std::string& name : lost) {
    EXPECT_FALSE(fs::exists(response_dir + "control/" + ResponseNameFor(name))) << name;
  }
  ExpectNoControlWithoutResponse(response_dir);
  EXPECT_EQ(bridge.LogCount(">Response write error: "), count) << "no error after recovery";
  EXPECT_EQ(store.RequestCount(), 2u * static_cast<unsigned>(count));
  EXPECT_TRUE(StillRunning(bridge.pid()));
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_EQ(bridge.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Load, BlockedResponseDir, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
