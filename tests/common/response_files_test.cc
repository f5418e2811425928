/*
 * Tests how a framed response becomes files. WriteResponseFile drops frame bytes and ends lines
 * with CR LF, then names the body from the id before the first separator, with its last character
 * changed to R. It replaces any file of that name under Settings.RESPONSEPATH, then writes a
 * control file into the control subdirectory holding the first 100 bytes and a line of four dots.
 * Problems go to the activity log rather than being thrown. Unusable ids get a name from
 * MakeUniqueName: a time stamp followed by the shared counter Settings.NameCounter.
 */
#include "common/response_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtils.h"
#include "common/settings.h"
#include "support/scratch_dir.h"

namespace {

// True for "yymmddhhnnsszzz" followed by a decimal number and `suffix`.
bool IsGeneratedName(const std::string& name, const std::string& suffix,
                     const std::string& number) {
  // For example, "241214155102030" + "1" + ".UKR" matches. The length check makes the stamp
  // exactly 15 bytes, each of which must be a digit.
  if (!name.ends_with(number + suffix)) return false;
  if (name.size() != 15 + number.size() + suffix.size()) return false;
  return std::all_of(name.begin(), name.begin() + 15,
                     [](char c) { return c >= '0' && c <= '9'; });
}

class ResponseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsForTesting();
    // Logging is on with a known file, so a test can prove nothing was logged by the file's
    // absence. The counter starts at 1 so generated numbers are predictable.
    Settings.LOGGING = true;
    Settings.ExeDir = dir_.path();
    Settings.LogFile = dir_.path() + "act.log";
    Settings.RESPONSEPATH = resp();
    Settings.NameCounter = 1;
    std::filesystem::create_directory(resp());
  }
  void TearDown() override { ResetSettingsForTesting(); }

  std::string resp() const { return dir_.path() + "resp/"; }
  std::string log() const { return ReadFile(dir_.path() + "act.log"); }

  ScratchDir dir_;
};

TEST_F(ResponseFilesTest, WritesTheResponseThenItsControlFile) {
  WriteResponseFile("\x02" "ABC.12Q\x1C" "FindPatient\x1C" "data\x03");

  // The id "ABC.12Q" gives "ABC.12R"; the frame bytes go, and the last line gains CR LF.
  const std::string body = "ABC.12Q\x1C" "FindPatient\x1C" "data\r\n";
  EXPECT_EQ(ReadFile(resp() + "ABC.12R"), body);
  // The body is under 100 bytes, so the control file holds all of it followed by the dots line.
  EXPECT_EQ(ReadFile(resp() + "control/ABC.12R"), body + "....\r\n");
  // Nothing else: no temporary files, no log entries.
  EXPECT_EQ(ListDir(resp()), (std::set<std::string>{"ABC.12R", "control"}));
  EXPECT_EQ(ListDir(resp() + "control"), (std::set<std::string>{"ABC.12R"}));
  EXPECT_FALSE(Exists(dir_.path() + "act.log"));
}

TEST_F(ResponseFilesTest, ReplacesAnEarlierResponseOfTheSameName) {
  // The second write replaces the 5000-byte file whole, so no tail of the first response is left.
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" + std::string(5000, 'o') + "\x03");
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "new\x03");
  EXPECT_EQ(ReadFile(resp() + "ABC.12R"), "ABC.12Q\x1C" "F\x1C" "new\r\n");
  EXPECT_EQ(ReadFile(resp() + "control/ABC.12R"),
            "ABC.12Q\x1C" "F\x1C" "new\r\n....\r\n");
}

TEST(ResponseBody, DropsFramingBytesAndEndsEveryLineWithCrLf) {
  struct Case {
    std::string framed;
    std::string want;
  } const cases[] = {
      {"\x02" "a\x1C" "b\x03", "a\x1C" "b\r\n"},
      {"\x02" "a\x1C" "l1\nl2\rl3\r\nl4\x03", "a\x1C" "l1\r\nl2\r\nl3\r\nl4\r\n"},
      {"\x02" "a\x02\x1C" "b\x03" "c\x03", "a\x1C" "bc\r\n"},
      {"\x02" "a\x1C" "b\n\n\x03", "a\x1C" "b\r\n\r\n"},
      {std::string("\x02" "a\x1C" "b\0tail\x03", 10), "a\x1C" "b\r\n"},
      {"", ""},
      {"\x02\x03", ""},
  };
  // LF, CR and CR LF all become CR LF, and frame bytes vanish anywhere. A NUL ends the body,
  // dropping "tail"; the length 10 is what keeps that NUL in the string. Text with nothing left
  // gives "" without a CR LF.
  for (const auto& c : cases) {
    EXPECT_EQ(ResponseBody(c.framed), c.want) << c.framed;
  }
}

TEST(ResponseName, ReplacesTheLastCharacterOfTheId) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC00001.12Q\x1C" "F\x1C" "d\r\n", "ABC00001.12R"},
      {"X\x1C" "F\r\n", "R"},
      {"ABC.12Q\x1C\r\n", "ABC.12R"},
      {"weird id.xyQ\x1C" "F\r\n", "weird id.xyR"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(ResponseName(body), want);
}

TEST(ResponseName, GeneratesANameForAnUnusableId) {
  ResetSettingsForTesting();
  Settings.NameCounter = 1;
  // An empty id, or one holding a backslash, a parent reference or a drive prefix, gets a
  // generated name. The name ends in the counter value and ".UKR", numbered 1 to 4 here.
  const char* const bodies[] = {
      "\x1C" "F\x1C" "d\r\n", "a\\b.12Q\x1C" "F\r\n", "../x.12Q\x1C" "F\r\n",
      "C:x.12Q\x1C" "F\r\n",
  };
  int n = 1;
  for (const char* body : bodies) {
    const std::string name = ResponseName(body);
    EXPECT_TRUE(IsGeneratedName(name, ".UKR", std::to_string(n++))) << name;
  }
  ResetSettingsForTesting();
}

TEST(ControlText, HoldsTheFirstHundredBytesAndFourDots) {
  // A cut inside a line, as with 250 'a', puts the dots right after the text. 98 'y' plus CR LF
  // ends exactly at byte 100, so the dots start a line of their own.
  const std::string line99(99, 'x');
  struct Case {
    std::string body;
    std::string want;
  } const cases[] = {
      {std::string(250, 'a'), std::string(100, 'a') + "....\r\n"},
      {"short\r\n", "short\r\n....\r\n"},
      {"", "....\r\n"},
      // The 100th byte is the CR of a break: its LF is cut off.
      {line99 + "\r\nmore\r\n", line99 + "\r\n....\r\n"},
      {std::string(98, 'y') + "\r\nmore\r\n", std::string(98, 'y') + "\r\n....\r\n"},
      // 8-bit texts: bytes, not characters, are counted.
      {std::string(150, '\xE9'), std::string(100, '\xE9') + "....\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlText(c.body), c.want) << c.body.size() << " bytes";
  }
}

TEST_F(ResponseFilesTest, LongBodyGivesAOneLineControlFile) {
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" + std::string(250, 'd') + "\x03");
  const std::string body = "ABC.12Q\x1C" "F\x1C" + std::string(250, 'd');
  // The id and function with their separators take 10 bytes, so the kept 100 bytes are that header
  // and 90 d's, all on one line.
  EXPECT_EQ(ReadFile(resp() + "control/ABC.12R"), body.substr(0, 100) + "....\r\n");
}

TEST_F(ResponseFilesTest, EmptyIdGetsAGeneratedName) {
  WriteResponseFile("\x02\x1C" "4\x1C" "Function Unknown\x03");
  WriteResponseFile("\x02\x1C" "4\x1C" "Function Unknown\x03");
  std::set<std::string> names = ListDir(resp());
  names.erase("control");
  ASSERT_EQ(names.size(), 2u);
  // Two writes with an empty id get numbers 1 and 2. Which one sorts first is not fixed, so either
  // is accepted, and the control directory must hold the same two names.
  const std::string first = *names.begin();
  EXPECT_TRUE(IsGeneratedName(first, ".UKR", "1") ||
              IsGeneratedName(first, ".UKR", "2")) << first;
  EXPECT_EQ(ListDir(resp() + "control"), names);
}

TEST_F(ResponseFilesTest, EmptyResponsePathWritesAndLogsNothing) {
  Settings.RESPONSEPATH.clear();
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");
  EXPECT_TRUE(ListDir(resp()).empty());
  EXPECT_FALSE(Exists(dir_.path() + "act.log"));
}

TEST_F(ResponseFilesTest, MissingResponsePathIsReportedAndMadeAgain) {
  Settings.RESPONSEPATH = dir_.path() + "gone/resp/";
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");
  WriteResponseFile("\x02" "ABC.13Q\x1C" "F\x1C" "d\x03");

  // The first write logs the missing path and recreates it, so the second write finds it and the
  // log holds one line.
  EXPECT_EQ(CountOf(log(), "Response path \"" + Settings.RESPONSEPATH +
                               "\" does not exist.\r\n"),
            1);
  EXPECT_EQ(TextToLines(log()).size(), 1u);
  for (const char* name : {"ABC.12R", "ABC.13R"}) {
    EXPECT_TRUE(Exists(Settings.RESPONSEPATH + name)) << name;
    EXPECT_TRUE(Exists(Settings.RESPONSEPATH + "control/" + name)) << name;
  }
}

TEST_F(ResponseFilesTest, UnwritableResponseIsLoggedAndNeverAnnounced) {
  // A directory in the way of the response file.
  std::filesystem::create_directory(resp() + "ABC.12R");
  // The failed response is logged with its path, no control file announces it, and no temporary
  // file is left beside the blocking directory.
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");

  EXPECT_EQ(CountOf(log(), "Response write error: Cannot create file \"" +
                               resp() + "ABC.12R\". "),
            1)
      << log();
  EXPECT_FALSE(Exists(resp() + "control/ABC.12R"));
  EXPECT_EQ(ListDir(resp()), (std::set<std::string>{"ABC.12R"}));  // no temp
}

TEST_F(ResponseFilesTest, BlockedControlDirectoryIsReported) {
  WriteFile(resp() + "control", "a plain file");
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");

  EXPECT_TRUE(Exists(resp() + "ABC.12R"));
  // substr(20) skips the stamp. The message itself holds a CR LF, so it spans two lines.
  EXPECT_EQ(log().substr(20),
            "Response path control could not be created for \r\n\"" + resp() +
                "control\"\r\n");
}

TEST_F(ResponseFilesTest, UnwritableControlFileIsReported) {
  // A directory where the control file belongs makes only the control write fail; the response
  // itself is kept.
  std::filesystem::create_directories(resp() + "control/ABC.12R");
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");

  EXPECT_TRUE(Exists(resp() + "ABC.12R"));
  EXPECT_EQ(CountOf(log(), "Response control write error: Cannot create file \"" +
                               resp() + "control/ABC.12R\". "),
            1)
      << log();
  EXPECT_EQ(ListDir(resp() + "control"), (std::set<std::string>{"ABC.12R"}));
}

TEST_F(ResponseFilesTest, FilesAreCreatedWithTheProcessUmask) {
  const mode_t old = ::umask(027);
  WriteResponseFile("\x02" "ABC.12Q\x1C" "F\x1C" "d\x03");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((resp() + "ABC.12R").c_str(), &st), 0);
  // With umask 027, the group write bit and all bits for others are cleared, leaving 0640 on both
  // files.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((resp() + "control/ABC.12R").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ResponseFilesTest, ConcurrentWritersOfOneNameLeaveOneWholeResponse) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::string> bodies;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes a 64 KiB body of its own letter under one name, so a mix of two writes
    // would leave a file matching none of the bodies.
    bodies.push_back("SAME.01Q\x1C" "F\x1C" +
                     std::string(64 * 1024, static_cast<char>('a' + t)) + "\r\n");
  }
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &bodies] {
        for (int i = 0; i < kRounds; ++i) {
          WriteResponseFile("\x02" + bodies[static_cast<std::size_t>(t)] + "\x03");
          // Other ids alongside.
          WriteResponseFile("\x02" "T" + std::to_string(t) + "-" +
                            std::to_string(i) + ".01Q\x1C" "F\x1C" "d\x03");
        }
      });
    }
  }
  const std::string response = ReadFile(resp() + "SAME.01R");
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), response), bodies.end());
  // The response directory holds SAME.01R, the control directory and 200 uniquely named responses.
  // The control directory holds one file per response.
  EXPECT_EQ(ListDir(resp()).size(), 1u + 1u + kThreads * kRounds);
  EXPECT_EQ(ListDir(resp() + "control").size(), 1u + kThreads * kRounds);
  EXPECT_FALSE(Exists(dir_.path() + "act.log"));
}

TEST(MakeUniqueName, StampsTheTimeAndAppendsTheCounter) {
  // Year, month, day, hour, minute and second take two digits each, then the seventh field takes
  // three, so 15:51:02 with 30 gives "155102030".
  EXPECT_EQ(FormatNameTimeStamp({2024, 12, 14, 15, 51, 2, 30}),
            "241214155102030");
  EXPECT_EQ(FormatNameTimeStamp({2003, 1, 2, 3, 4, 5, 6}), "030102030405006");

  ResetSettingsForTesting();
  Settings.NameCounter = 1;
  // Calls within one millisecond still differ by the counter.
  const std::string a = MakeUniqueName();
  // Each call takes the counter's value and then advances it, so after using 1 and 2 it stands at
  // 3.
  const std::string b = MakeUniqueName();
  EXPECT_TRUE(IsGeneratedName(a, "", "1")) << a;
  EXPECT_TRUE(IsGeneratedName(b, "", "2")) << b;
  EXPECT_EQ(Settings.NameCounter.load(), 3);
  ResetSettingsForTesting();
}

TEST(MakeUniqueName, CounterStartsAgainAtOneAfterItsLargestValue) {
  ResetSettingsForTesting();
  // After the largest int32 is used, the counter goes back to 1 instead of overflowing.
  Settings.NameCounter = std::numeric_limits<int32_t>::max();
  EXPECT_TRUE(IsGeneratedName(MakeUniqueName(), "", "2147483647"));
  EXPECT_EQ(Settings.NameCounter.load(), 1);
  EXPECT_TRUE(IsGeneratedName(MakeUniqueName(), "", "1"));
  ResetSettingsForTesting();
}

TEST(MakeUniqueName, ConcurrentCallersNeverShareANumber) {
  ResetSettingsForTesting();
  Settings.NameCounter = 1;
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::vector<std::vector<std::string>> names(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&names, t] {
        for (int i = 0; i < kCalls; ++i) {
          // substr(15) drops the stamp and leaves the counter number. 8000 calls must give 8000
          // distinct numbers and leave the counter at 8001.
          names[static_cast<std::size_t>(t)].push_back(MakeUniqueName().substr(15));
        }
      });
    }
  }
  std::set<std::string> numbers;
  for (const auto& list : names) numbers.insert(list.begin(), list.end());
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(Settings.NameCounter.load(), kThreads * kCalls + 1);
  ResetSettingsForTesting();
}

}  // namespace
