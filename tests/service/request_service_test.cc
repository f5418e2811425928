// The request service (and its neighbour) run by the host through the
// host's own API, the way the service manager or the signals drive them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/result_sink.h"
#include "service/request_intake.h"
#include "service_fixture.h"

namespace {

// Builds the expected banner: ">" and CRLF, 32 "<>" pairs (64 characters), CRLF, then the title
// and CRLF; the leading ">" matches an entry once the creation test has stripped its time stamp.
std::string Banner(const std::string& title) {
  std::string banner = ">\r\n";
  for (int i = 0; i < 32; ++i) banner += "<>";
  return banner + "\r\n" + title + "\r\n";
}

const std::string kVelBanner = Banner("Created New Instance of Vel Service.");
const std::string kReturnBanner = Banner("Created New Instance of Return Service.");
// Host notes the creation test expects right after the matching banner, only when its case asks
// for them.
const std::string kRequestNote =
    ">Note: the Requesting Server Host address has not been specified.\r\n";
const std::string kReturnNote = ">Note: the Return Server Host address has not been specified.\r\n";

// Counts the polls of the request service's loop; can hold one poll until
// the test lets it go.
class PollProbe {
 public:
  // Each poll of the loop runs this hook: it counts the poll, wakes any waiter, then blocks while
  // polls_ equals hold_at_. Polls are numbered from 1 and hold_at_ starts at -1, so no poll blocks
  // until HoldPoll names one.
  PollProbe() {
    SetRequestPollForTesting([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++polls_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return hold_at_ != polls_; });
    });
  }
  // Release comes before unhooking so a poll still blocked inside the hook can return; the hook
  // captures this object, so it must not be left waiting on a destroyed mutex.
  ~PollProbe() {
    Release();
    SetRequestPollForTesting(nullptr);
  }
  // Poll number `n` waits inside until Release.
  void HoldPoll(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_at_ = n;
  }
  // Once the held poll arrives it stays inside the hook, so polls_ stays equal to hold_at_ until
  // Release; returns false if this does not happen within 10 seconds.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [this] { return polls_ == hold_at_; });
  }
  // -1 is never a poll number, so the held poll goes on and no later poll is held.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_at_ = -1;
    changed_.notify_all();
  }
  int polls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int polls_ = 0;
  int hold_at_ = -1;
};

class RequestService : public ServiceFixture {
 protected:
  // Waits for `more` polls beyond the current count; an ASSERT failure here returns only from this
  // helper, not from the test.
  void WaitForPolls(PollProbe& probe, int more) {
    const int target = probe.polls() + more;
    ASSERT_TRUE(WaitFor([&] { return probe.polls() >= target; }));
  }
};

// The settings passed to CreateServices, and whether each host note should follow its banner.
struct CreationCase {
  std::vector<std::string> settings;
  bool request_note;
  bool return_note;
};

class Creation : public ServiceFixture,
                 public ::testing::WithParamInterface<CreationCase> {};

// Both create handlers run on every start of the process, the request
// service's first, each with its banner and its host note.
TEST_P(Creation, LogsBothBannersInOrderWithTheHostNotes) {
  // Set beforehand so the check at the end shows that creation leaves a fresh working message.
  RequestMessage.MessageID = "left over";
  CreateServices(GetParam().settings);
  const std::string log = LogText();
  std::string want = kVelBanner;
  if (GetParam().request_note) want += kRequestNote;
  want += kReturnBanner;
  if (GetParam().return_note) want += kReturnNote;
  // Every entry is a time stamp and then its text; compare the texts.
  const std::string texts = std::regex_replace(
      log, std::regex(R"((^|\n)\d\d.\d\d.\d{4} \d\d.\d\d.\d\d>)"), "$1>");
  EXPECT_EQ(texts, want) << log;
  EXPECT_TRUE(RequestMessage.MessageID.empty()) << "a fresh working message";
  EXPECT_TRUE(static_cast<bool>(ResultSink));
  EXPECT_EQ(LastPathCheck, 0);
  EXPECT_EQ(VelStore->State(), ServiceState::kStopped);
  EXPECT_TRUE(Reports().empty());
}

// By these cases a note is expected only when that service's port setting is given and the host
// setting is not; "$10" and "-1" still count as given.
INSTANTIATE_TEST_SUITE_P(
    HostNotes, Creation,
    ::testing::Values(
        CreationCase{{"ServiceURL=http://127.0.0.1:9/", "REQUESTPORT=5", "RESPONSEPORT=6"}, true,
                     true},
        CreationCase{{"ServiceURL=http://127.0.0.1:9/", "REQUESTPORT=5", "RESPONSEPORT=6",
                      "LUMORAHOST=lumora"},
                     false, false},
        CreationCase{{"ServiceURL=http://127.0.0.1:9/", "REQUESTPORT=$10"}, true, false},
        CreationCase{{"ServiceURL=http://127.0.0.1:9/", "RESPONSEPORT=-1"}, false, true},
        CreationCase{{"ServiceURL=http://127.0.0.1:9/"}, false, false}));

TEST_F(RequestService, StartLogsThePathLineThenTheExecuteLines) {
  PollProbe probe;
  CreateServicesWithDirectories();
  Start(*VelStore);
  // Waiting for two polls means the loop has run at least one whole cycle before the log is read.
  WaitForPolls(probe, 2);
  const std::string path_line = ">Using file exchange for requests on \"" + Req() + "\"\r\n";
  const std::string log = LogText();
  const std::size_t path_at = log.find(path_line);
  ASSERT_NE(path_at, std::string::npos) << log;
  EXPECT_LT(path_at, log.find(kExecuting));
  EXPECT_LT(log.find(kExecuting), log.find(kNotTerminated));
  EXPECT_EQ(CountOf(log, path_line), 1);
  // Only the request service was started, so no response path line appears.
  EXPECT_EQ(LogCount("responses on"), 0) << "the return service was not started";
  StopAndWait(*VelStore);
  // The whole log taken before the stop must be unchanged.
  EXPECT_EQ(LogText(), log) << "a stop logs nothing";
  EXPECT_TRUE(Reports().empty());
}

// The request path line at start and at every continue, by what the setting
// names: nothing for an empty path, "does not exist." for a missing one.
TEST_F(RequestService, PauseLogsNothingAndContinueChecksThePathAgain) {
  struct Case {
    const char* label;
    std::string setting;
    std::string line;  // empty: no line at all
  };
  const std::vector<Case> cases = {
      {"existing", "REQUESTPATH=" + Req(),
       ">Using file exchange for requests on \"" + Req() + "\"\r\n"},
      {"missing", "REQUESTPATH=" + Dir() + "nowhere",
       ">Specified request path \"" + Dir() + "nowhere/\" does not exist.\r\n"},
      {"empty", "REQUESTPATH=", ""},
  };
  // Created once for all cases; the "missing" case names a directory that is never made, and its
  // expected line shows the path with a "/" appended.
  std::filesystem::create_directory(Req());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PollProbe probe;
    CreateServices({c.setting});
    Start(*VelStore);
    WaitForPolls(probe, 1);
    const int lines_at_start = c.line.empty() ? 0 : LogCount(c.line);
    EXPECT_EQ(lines_at_start, c.line.empty() ? 0 : 1);

    Control(*VelStore, kControlPause);
    ASSERT_TRUE(WaitForState(*VelStore, ServiceState::kPaused));
    const std::string paused_log = LogText();
    const int paused_polls = probe.polls();
    // For 300 ms, the poll count and the log must both stay as they were while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe.polls(), paused_polls) << "no poll while paused";
    EXPECT_EQ(LogText(), paused_log) << "a pause logs nothing";

    Control(*VelStore, kControlContinue);
    ASSERT_TRUE(WaitForState(*VelStore, ServiceState::kRunning));
    WaitForPolls(probe, 2);
    if (c.line.empty()) {
      EXPECT_EQ(LogCount("requests on") + LogCount("request path"), 0);
    } else {
      // Continue checks the path again, so the same line now appears twice: once from the start,
      // once from the continue.
      EXPECT_EQ(LogCount(c.line), 2);
    }
    EXPECT_EQ(LogCount(kExecuting), 1) << "the loop goes on, it does not start again";

    StopAndWait(*VelStore);
    // A new host and an empty log for each case, so the counts of the next case start from zero.
    host_.reset();
    std::filesystem::remove(Dir() + "velStorelog.txt");
  }
}

TEST_F(RequestService, StopDuringAPollEndsTheLoopWithNoFurtherPoll) {
  PollProbe probe;
  CreateServicesWithDirectories();
  // Holds the third poll, so the stop arrives while the loop is inside a poll.
  probe.HoldPoll(3);
  Start(*VelStore);
  ASSERT_TRUE(probe.WaitUntilHeld());
  Control(*VelStore, kControlStop);
  // Handled after this poll and its sleep, at the pass; nothing before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(VelStore->State(), ServiceState::kRunning);
  probe.Release();
  ASSERT_TRUE(WaitFor([] { return !VelStore->Live(); }));
  // Exactly three polls: nothing polls after the held one once the stop is handled.
  EXPECT_EQ(probe.polls(), 3);
  EXPECT_EQ(VelStore->State(), ServiceState::kStopped);
  EXPECT_TRUE(VelStore->Terminated());
}

TEST_F(RequestService, StopWhilePausedWakesTheServiceAndEndsIt) {
  PollProbe probe;
  CreateServicesWithDirectories();
  Start(*VelStore);
  WaitForPolls(probe, 1);
  Control(*VelStore, kControlPause);
  ASSERT_TRUE(WaitForState(*VelStore, ServiceState::kPaused));
  const int polls = probe.polls();
  const std::string log = LogText();
  // The paused service has to be woken for the stop; the checks below show it ends without polling
  // again.
  StopAndWait(*VelStore);
  EXPECT_EQ(VelStore->State(), ServiceState::kStopped);
  EXPECT_EQ(probe.polls(), polls) << "woken for the stop, not for another cycle";
  EXPECT_EQ(LogText(), log);
}

TEST_F(RequestService, ShutdownInterrogateAndCustomCodesLogNothing) {
  PollProbe probe;
  CreateServicesWithDirectories();
  Start(*VelStore);
  WaitForPolls(probe, 1);
  const std::string log = LogText();
  // Interrogate and three other codes; the service must keep running and polling (three more
  // polls) with nothing logged.
  for (int code : {kControlInterrogate, 128, 255, 77}) Control(*VelStore, code);
  WaitForPolls(probe, 3);
  EXPECT_EQ(VelStore->State(), ServiceState::kRunning);
  // Shutdown ends the service like a stop, and it too logs nothing.
  Control(*VelStore, kControlShutdown);
  ASSERT_TRUE(WaitFor([] { return !VelStore->Live(); }));
  EXPECT_EQ(LogText(), log);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(RequestService, ASecondStartRunsStartAndExecuteAgainButNotCreate) {
  PollProbe probe;
  CreateServicesWithDirectories();
  // Two runs on the same objects: the start and execute lines grow by one each run, while the
  // banner, logged at creation, stays at one.
  for (int run = 1; run <= 2; ++run) {
    Start(*VelStore);
    WaitForPolls(probe, 1);
    StopAndWait(*VelStore);
    EXPECT_EQ(LogCount("requests on"), run);
    EXPECT_EQ(LogCount(kExecuting), run);
    EXPECT_EQ(LogCount(kNotTerminated), run);
  }
  EXPECT_EQ(LogCount(kVelBanner), 1);
}

// The sink belongs to the return service's object, not to its running.
TEST_F(RequestService, OnlyTheRequestServiceStartedResultsAreStillWritten) {
  PollProbe probe;
  CreateServicesWithDirectories();
  Start(*VelStore);
  WaitForPolls(probe, 1);
  ASSERT_EQ(VelStoreReturn->State(), ServiceState::kStopped);

  // The return service is stopped, yet the sink writes both the file and its control entry: STX is
  // dropped, ETX becomes CRLF, and the name's Q becomes R (A1.12Q gives A1.12R).
  DeliverToResultSink("\x02" "A1.12Q\x1C" "FindPatient\x1C" "<r/>\x03");
  EXPECT_EQ(ReadFile(Resp() + "A1.12R"), "A1.12Q\x1C" "FindPatient\x1C" "<r/>\r\n");
  EXPECT_TRUE(Exists(Resp() + "control/A1.12R"));

  Start(*VelStoreReturn);
  Control(*VelStoreReturn, kControlPause);  // no handler of its own: the host pauses it
  ASSERT_TRUE(WaitForState(*VelStoreReturn, ServiceState::kPaused));
  // Delivered while the return service is paused, and the next one after it has stopped; all three
  // must still be written.
  DeliverToResultSink("\x02" "A2.12Q\x1C" "FindPatient\x1C" "<r/>\x03");
  StopAndWait(*VelStoreReturn);
  DeliverToResultSink("\x02" "A3.12Q\x1C" "FindPatient\x1C" "<r/>\x03");
  for (const char* name : {"A1.12R", "A2.12R", "A3.12R"}) {
    EXPECT_TRUE(Exists(Resp() + name)) << name;
    EXPECT_TRUE(Exists(Resp() + "control/" + name)) << name;
  }
  // One "Response Received" entry per delivered result, three in all.
  EXPECT_EQ(LogCount(">VelStore Response Received + \r\n"), 3);
}

TEST_F(RequestService, OnlyTheReturnServiceStartedNothingIsPolled) {
  PollProbe probe;
  CreateServicesWithDirectories();
  Start(*VelStoreReturn);
  // Two path lines: the return service's start check and its first cycle's check.
  ASSERT_TRUE(WaitForLog("responses on", 2));
  StopAndWait(*VelStoreReturn);
  // The probe is installed but never called: starting only the return service runs no request
  // poll.
  EXPECT_EQ(probe.polls(), 0);
  EXPECT_EQ(LogCount(kVelBanner), 1) << "the request service's object was created all the same";
  EXPECT_EQ(LogCount(kExecuting), 0);
}

}  // namespace
