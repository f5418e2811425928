// PollRequests in process, where a test can hold the number of running
// workers or look between two polls: the cap on workers in flight, and the
// control file that cannot be deleted.
#include "service/request_intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/function_list.h"
#include "common/result_sink.h"
#include "common/settings.h"
#include "store/velThread.h"
#include "support/mock_store.h"
#include "support/scratch_dir.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Last modification of a file-system entry, in nanoseconds.
int64_t ModifiedTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string Request(const std::string& id, const std::string& function) {
  return "\x02" + id + "\x1C\x1C" + function + "\x1CXML;<a/>\x1C\x03";
}

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsForTesting();
    ResetRequestIntakeForTesting();
    fs::create_directories(Req() + "control");
    fs::create_directory(Resp());
    Settings.REQUESTPATH = Req();
    Settings.RESPONSEPATH = Resp();
    Settings.FunctionList = BuildFunctionList();
    Settings.ServiceURL = store_.Url();
    Settings.LOGGING = true;
    Settings.LogFile = dir_.path() + "log.txt";
    ResultSink = [this](const std::string& framed) {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(framed);
    };
  }

  void TearDown() override {
    // Workers read the settings and the sink until they end.
    store_.Stop();
    EXPECT_TRUE(WaitFor([] { return WorkersInFlight() == 0; }));
    ResultSink = nullptr;
    ResetRequestIntakeForTesting();
    ResetSettingsForTesting();
  }

  std::string Req() const { return dir_.path() + "req/"; }
  std::string Resp() const { return dir_.path() + "resp/"; }
  std::string LogText() const { return ReadFile(dir_.path() + "log.txt"); }

  void Drop(const std::string& name, const std::string& text) {
    WriteFile(Req() + name, text);
    WriteFile(Req() + "control/" + name, "");
  }
  std::set<std::string> ControlEntries() const { return ListDir(Req() + "control"); }
  std::set<std::string> DataEntries() const {
    std::set<std::string> names = ListDir(Req());
    names.erase("control");
    return names;
  }

  std::vector<std::string> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  bool WaitForResults(std::size_t count) {
    return WaitFor([&] { return Results().size() >= count; });
  }

  ScratchDir dir_;
  MockStore store_{[](const RecordedRequest& r) { return EchoReply(r); }};
  std::mutex mutex_;
  std::vector<std::string> results_;
};

// With the cap reached the poll takes nothing, not even a request it would
// refuse without a worker; the directory keeps them for a later poll.
TEST_F(Intake, AtTheWorkerCapThePollLeavesEveryRequestInPlace) {
  ASSERT_EQ(WorkersInFlight(), 0);
  Drop("GOOD.12Q", Request("GOOD.12Q", "FindPatient"));
  Drop("BAD.12Q", Request("BAD.12Q", "NoSuchFunction"));
  {
    const WorkersInFlightHeldForTesting held(kMaxWorkersInFlight);
    PollRequests();
    EXPECT_EQ(ControlEntries(), (std::set<std::string>{"BAD.12Q", "GOOD.12Q"}));
    EXPECT_EQ(DataEntries(), (std::set<std::string>{"BAD.12Q", "GOOD.12Q"}));
    EXPECT_EQ(ListDir(Resp()), std::set<std::string>{});
    EXPECT_EQ(LogText(), "");
  }
  PollRequests();
  EXPECT_EQ(ControlEntries(), std::set<std::string>{});
  EXPECT_EQ(DataEntries(), std::set<std::string>{});
  EXPECT_TRUE(Exists(Resp() + "control/BAD.12R"));
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_EQ(Results()[0], "\x02GOOD.12Q\x1C" "FindPatient\x1C<a/>\x03");
}

// A worker started by this very poll counts: with one slot free the poll
// takes one request, and the next poll none while that worker runs.
TEST_F(Intake, OneFreeSlotTakesOneRequest) {
  store_.SetHandler([](const RecordedRequest&) {
    MockReply reply;
    reply.action = MockReply::Action::kNeverAnswer;
    return reply;
  });
  Drop("A.12Q", Request("A.12Q", "FindPatient"));
  Drop("B.12Q", Request("B.12Q", "FindPatient"));
  Drop("C.12Q", Request("C.12Q", "FindPatient"));
  const WorkersInFlightHeldForTesting held(kMaxWorkersInFlight - 1);
  PollRequests();
  EXPECT_EQ(ControlEntries(), (std::set<std::string>{"B.12Q", "C.12Q"}));
  ASSERT_TRUE(store_.WaitForRequests(1, std::chrono::seconds(20)));
  PollRequests();
  EXPECT_EQ(ControlEntries(), (std::set<std::string>{"B.12Q", "C.12Q"}));
  EXPECT_EQ(CountOf(LogText(), " Received."), 1);

  // The store goes away; the waiting call fails and is still answered.
  store_.Stop();
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_NE(Results()[0].find("<code>1009</code>"), std::string::npos) << Results()[0];
}

// A control entry that cannot be deleted (a directory with something in it)
// is handled once and then skipped while it stays as it is; once it changes
// (the clinical system announces the request again) it is handled again.
TEST_F(Intake, UndeletableControlFileIsSkippedUntilItChanges) {
  WriteFile(Req() + "SOLO.12Q", Request("SOLO.12Q", "MergePatient"));
  const std::string control = Req() + "control/SOLO.12Q";
  fs::create_directory(control);
  WriteFile(control + "/inside", "x");
  const std::string not_deleted = "Control file \"SOLO.12Q\" could not be deleted";

  PollRequests();
  ASSERT_TRUE(WaitForResults(1));
  PollRequests();
  PollRequests();
  EXPECT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(CountOf(LogText(), not_deleted), 1);
  EXPECT_EQ(CountOf(LogText(), "SOLO.12Q Received."), 1);

  // Neither a poll that cannot read the control directory nor a change of
  // the entry's permissions makes the request count as announced again.
  fs::rename(Req() + "control", Req() + "control.away");
  PollRequests();
  fs::rename(Req() + "control.away", Req() + "control");
  fs::permissions(control, fs::perms::owner_all);
  PollRequests();
  EXPECT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(CountOf(LogText(), "SOLO.12Q Received."), 1);

  // Announced again: the data file anew and the control entry changed
  // (something added to it), once the file system's clock has moved on.
  WriteFile(Req() + "SOLO.12Q", Request("SOLO.12Q", "MergePatient"));
  const int64_t before = ModifiedTime(control);
  int added = 0;
  ASSERT_TRUE(WaitFor([&] {
    WriteFile(control + "/again" + std::to_string(added++), "x");
    return ModifiedTime(control) != before;
  }));
  PollRequests();
  ASSERT_TRUE(WaitForResults(2));
  EXPECT_EQ(store_.RequestCount(), 2u);
  EXPECT_EQ(CountOf(LogText(), not_deleted), 2);
}

}  // namespace
