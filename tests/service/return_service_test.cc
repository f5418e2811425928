// The return service: the result sink, and the periodic re-check of the
// response directory under a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/result_sink.h"
#include "service_fixture.h"

namespace {

class ReturnService : public ServiceFixture {};

// The log shows the text between STX and the first separator as the id, and up to the next
// separator as the data; with no separator the whole rest, ETX included, is the id and the data is
// empty. The password is masked only in the log.
TEST_F(ReturnService, SinkLogsTheIdAndTheDataAndWritesTheWholeText) {
  struct Case {
    const char* label;
    bool log_data;
    std::string framed;
    std::vector<std::string> entries;  // the sink's log entries, in order
    std::string file;                  // response file name; "": not checked
    std::string body;
  };
  const std::vector<Case> cases = {
      {"data logged", true, "\x02" "ABC.12Q\x1C" "FindPatient\x1C" "<r>data</r>\x03",
       {">VelStore Response Received + \r\nABC.12Q\r\n", ">\r\n<r>data</r>\r\n"}, "ABC.12R",
       "ABC.12Q\x1C" "FindPatient\x1C" "<r>data</r>\r\n"},
      {"data not logged", false, "\x02" "ABD.12Q\x1C" "FindPatient\x1C" "<r>data</r>\x03",
       {">VelStore Response Received + \r\nABD.12Q\r\n"}, "ABD.12R",
       "ABD.12Q\x1C" "FindPatient\x1C" "<r>data</r>\r\n"},
      {"separator in the data", true, "\x02" "ABE.12Q\x1C" "F\x1C" "one\x1C" "two\x03",
       {">VelStore Response Received + \r\nABE.12Q\r\n", ">\r\none\r\n"}, "ABE.12R",
       "ABE.12Q\x1C" "F\x1C" "one\x1C" "two\r\n"},
      {"no separator", true, "\x02" "XYZ\x03",
       {">VelStore Response Received + \r\nXYZ\x03\r\n", ">\r\n\r\n"}, "", ""},
      {"password in the data", true,
       "\x02" "L.12Q\x1C" "Login\x1C" "<Password>s3cret</Password>\x03",
       {">VelStore Response Received + \r\nL.12Q\r\n", ">\r\n<Password>********</Password>\r\n"},
       "L.12R", "L.12Q\x1C" "Login\x1C" "<Password>s3cret</Password>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // LOGSOAPREQUESTS decides whether the second, data entry is written.
    CreateServicesWithDirectories({c.log_data ? "LOGSOAPREQUESTS=Yes" : "LOGSOAPREQUESTS=No"});
    const std::string before = LogText();
    DeliverToResultSink(c.framed);
    // Only what this delivery added, since the host may have logged lines at creation.
    const std::string added = LogText().substr(before.size());
    std::size_t at = 0;
    // The entries must appear in order; each search starts after the end of the previous match.
    for (const std::string& entry : c.entries) {
      const std::size_t found = added.find(entry, at);
      ASSERT_NE(found, std::string::npos) << entry << "\nin\n" << added;
      at = found + entry.size();
    }
    // One time stamp per expected entry, so no entry was logged beyond them.
    const std::regex stamp(R"(\d\d.\d\d.\d{4} \d\d.\d\d.\d\d>)");
    EXPECT_EQ(std::distance(std::sregex_iterator(added.begin(), added.end(), stamp),
                            std::sregex_iterator()),
              static_cast<std::ptrdiff_t>(c.entries.size()))
        << "no other entries";
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(Resp() + c.file), c.body);
      // The control entry holds the same body followed by "....\r\n".
      EXPECT_EQ(ReadFile(Resp() + "control/" + c.file), c.body + "....\r\n");
    }
    // Drops the host so the next case creates its services with its own logging setting.
    host_.reset();
  }
}

TEST_F(ReturnService, EmptyResponsePathLogsNoPathLinesAndDropsTheFile) {
  // Counting clock reads shows the return loop has run cycles before the result is delivered.
  std::atomic<int> clock_reads{0};
  SetDaysClockForTesting([&] {
    ++clock_reads;
    return 45000.5;
  });
  // RESPONSEPATH is not given, so the response path stays empty.
  CreateServices({"ServiceURL=http://127.0.0.1:9/"});
  Start(*VelStoreReturn);
  ASSERT_TRUE(WaitFor([&] { return clock_reads >= 3; }));
  DeliverToResultSink("\x02" "E.12Q\x1C" "F\x1C" "x\x03");
  StopAndWait(*VelStoreReturn);
  EXPECT_EQ(LogCount("response path") + LogCount("responses on"), 0);
  EXPECT_EQ(LogCount(">VelStore Response Received + \r\nE.12Q\r\n"), 1);
  // The result is still logged, but no response directory or file is created.
  EXPECT_FALSE(Exists(Resp()));
}

// The clock the loop reads, set by the test; counts its reads so the test
// knows when a cycle has seen a new time.
class TestClock {
 public:
  // The hook reads days_ before it increments reads_, so a read can finish with the old time after
  // Set has stored a new one.
  explicit TestClock(double days) : days_(days) {
    SetDaysClockForTesting([this] {
      const double now = days_.load();
      ++reads_;
      return now;
    });
  }
  ~TestClock() { SetDaysClockForTesting(nullptr); }
  // Sets the time and waits until a whole cycle has run with it.
  bool Set(double days) {
    days_ = days;
    // For that reason two more reads are needed: the first may still carry the old time, and the
    // second surely sees the new one.
    const int target = reads_.load() + 2;
    return WaitUntil([&] { return reads_.load() >= target; });
  }
  // Does not wait; used while paused, when the loop reads no clock at all.
  void SetOnly(double days) { days_ = days; }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<double> days_;
  std::atomic<int> reads_{0};
};

TEST_F(ReturnService, ResponsePathIsCheckedAgainOnlyWhenTheThresholdHasPassed) {
  constexpr double kT = 45000.5;
  // One second expressed in days, the unit of the clock.
  constexpr double kSecond = 1.0 / 86400.0;
  TestClock clock(kT);
  CreateServices({"RESPONSEPATH=" + Dir() + "nowhere"});
  const std::string line =
      ">Specified response path \"" + Dir() + "nowhere/\" does not exist.\r\n";

  Start(*VelStoreReturn);
  ASSERT_TRUE(clock.Set(kT));
  EXPECT_EQ(LogCount(line), 2) << "the start handler's check and the first cycle's";
  EXPECT_EQ(LastPathCheck, kT);

  struct Step {
    const char* label;
    double at;
    int checks;  // lines in the log afterwards
  };
  // With the threshold at 30 s: 29.99 s gives no check; 30 s gives one and moves LastPathCheck;
  // going back to kT gives none; kT+59.9 s is 29.9 s after that check, so none; kT+60.1 s is 30.1
  // s after, so one.
  const Step steps[] = {
      {"29.99 s later", kT + 29.99 * kSecond, 2},
      {"30 s later", kT + 30 * kSecond, 3},
      {"clock set back", kT, 3},
      {"29.9 s after the last check", kT + 59.9 * kSecond, 3},
      {"30.1 s after the last check", kT + 60.1 * kSecond, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    ASSERT_TRUE(clock.Set(step.at));
    EXPECT_EQ(LogCount(line), step.checks);
  }
  EXPECT_EQ(LastPathCheck, kT + 60.1 * kSecond);

  // Paused: no cycle, so no re-check, whatever the clock says.
  Control(*VelStoreReturn, kControlPause);
  ASSERT_TRUE(WaitForState(*VelStoreReturn, ServiceState::kPaused));
  const double paused_at = kT + 200 * kSecond;
  clock.SetOnly(paused_at);
  const int reads = clock.reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // While paused the loop reads no clock at all, so the time set above is not seen.
  EXPECT_EQ(clock.reads(), reads);
  EXPECT_EQ(LogCount(line), 4);
  Control(*VelStoreReturn, kControlContinue);
  ASSERT_TRUE(clock.Set(paused_at));
  // paused_at is 139.9 s (200 s minus 60.1 s) past the last check, so the first cycle after
  // continue checks again.
  EXPECT_EQ(LogCount(line), 5) << "continued: the next cycle follows the 30-second rule";

  // A later start keeps the earlier run's LastPathCheck.
  StopAndWait(*VelStoreReturn);
  // LastPathCheck stays at paused_at; at 10 s past it only the start handler checks, and at 31 s
  // the cycle checks too.
  Start(*VelStoreReturn);
  ASSERT_TRUE(clock.Set(paused_at + 10 * kSecond));
  EXPECT_EQ(LogCount(line), 6) << "the start handler's check only";
  ASSERT_TRUE(clock.Set(paused_at + 31 * kSecond));
  EXPECT_EQ(LogCount(line), 7);
}

}  // namespace
