/*
 * Tests the activity log. When Settings.LOGGING is on, Log appends each text to Settings.LogFile
 * as an entry whose first line starts with a "dd/mm/yyyy hh:nn:ss>" stamp built from the locale's
 * date and time separators, and whose end is CR LF. The fixture resets the global settings around
 * every test and roots ExeDir in a scratch directory, which is where the log goes when LogFile is
 * empty. Further tests cover creating directories, losing entries to unwritable paths without
 * throwing, concurrent writers, echo to standard output, stamp formatting and reading separators
 * from locale formats.
 */
#include "common/activity_log.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/TextUtils.h"
#include "common/local_clock.h"
#include "common/locale_formats.h"
#include "common/settings.h"
#include "support/scratch_dir.h"

namespace {

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsForTesting();
    Settings.ExeDir = dir_.path();
    Settings.LOGGING = true;
  }
  void TearDown() override {
    // Echo is switched through its own call rather than through Settings, so it is turned off here
    // as well as resetting Settings.
    SetLogEchoToStdout(false);
    ResetSettingsForTesting();
  }

  // Length of "dd/mm/yyyy hh:nn:ss>".
  static constexpr std::size_t kStampLength = 20;

  // Checks the stamp at the start of `line` and returns what follows ">".
  static std::string AfterStamp(const std::string& line) {
    EXPECT_GE(line.size(), kStampLength) << line;
    // Returning early keeps substr from running on a line shorter than the stamp.
    if (line.size() < kStampLength) return {};
    const char d = LocaleDateSeparator();
    const char t = LocaleTimeSeparator();
    // In the shape, 9 is any digit, d is the locale date separator and t is the time separator;
    // anything else must match literally. Under the C locale, "14/12/2024 15:51:02>" passes.
    const std::string shape = "99d99d9999 99t99t99>";
    for (std::size_t i = 0; i < kStampLength; ++i) {
      const char c = line[i];
      switch (shape[i]) {
        case '9': EXPECT_TRUE(c >= '0' && c <= '9') << line; break;
        case 'd': EXPECT_EQ(c, d) << line; break;
        case 't': EXPECT_EQ(c, t) << line; break;
        default: EXPECT_EQ(c, shape[i]) << line;
      }
    }
    return line.substr(kStampLength);
  }

  ScratchDir dir_;
};

TEST_F(ActivityLogTest, OffCreatesNeitherFileNorDirectory) {
  Settings.LOGGING = false;
  Settings.LogFile = dir_.path() + "logs/deeper/act.log";
  // With logging off, even 100 entries create neither the file nor its missing parent directories,
  // and LogFile keeps the value it was given.
  for (int i = 0; i < 100; ++i) Log("nothing");
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  EXPECT_TRUE(Settings.LogFile == dir_.path() + "logs/deeper/act.log");
}

TEST_F(ActivityLogTest, EntriesAreStampedTextsEndedByCrLf) {
  Settings.LogFile = dir_.path() + "act.log";
  // An empty text still gives a stamped line, and a break inside a text starts an unstamped line.
  // 8-bit and 0x1C bytes are written as given, so these four entries make six lines.
  Log("");
  Log("a\r\nb");
  Log("\r\nbanner");
  Log(std::string("8-bit \xE9\x1C text"));

  const std::string log = ReadFile(dir_.path() + "act.log");
  EXPECT_TRUE(log.ends_with("text\r\n"));
  const std::vector<std::string> lines = TextToLines(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(AfterStamp(lines[0]), "");
  EXPECT_EQ(AfterStamp(lines[1]), "a");
  EXPECT_EQ(lines[2], "b");  // only the first line of an entry is stamped
  EXPECT_EQ(AfterStamp(lines[3]), "");
  EXPECT_EQ(lines[4], "banner");
  EXPECT_EQ(AfterStamp(lines[5]), "8-bit \xE9\x1C text");
}

TEST_F(ActivityLogTest, EmptyLogFileFallsBackToTheExecutableDirectory) {
  // An empty LogFile is filled in on first use with ExeDir plus velStorelog.txt, and the entry is
  // written there.
  Log("first");
  EXPECT_EQ(Settings.LogFile, dir_.path() + "velStorelog.txt");
  EXPECT_EQ(AfterStamp(ReadFile(dir_.path() + "velStorelog.txt")),
            "first\r\n");
}

TEST_F(ActivityLogTest, CreatesMissingDirectoriesWithTheirParents) {
  Settings.LogFile = dir_.path() + "logs/new/velStorelog.txt";
  Log("x");
  EXPECT_TRUE(Exists(dir_.path() + "logs/new/velStorelog.txt"));
  Log("y");
  // The second entry is appended to the file the first one created rather than written over it.
  EXPECT_EQ(TextToLines(ReadFile(Settings.LogFile)).size(), 2u);
}

TEST_F(ActivityLogTest, UnwritableLogDropsEntriesAndRecovers) {
  // A directory where the file should be: entries are lost, nothing throws.
  Settings.LogFile = dir_.path() + "act.log";
  std::filesystem::create_directory(Settings.LogFile);
  // The entry written while a directory blocks the path is dropped without an exception, and
  // logging resumes once the path is clear.
  Log("lost");
  std::filesystem::remove(Settings.LogFile);
  Log("kept");
  EXPECT_EQ(AfterStamp(ReadFile(Settings.LogFile)), "kept\r\n");

  // A plain file where the directory should be.
  WriteFile(dir_.path() + "blocker", "");
  Settings.LogFile = dir_.path() + "blocker/act.log";
  Log("lost too");
  EXPECT_EQ(ListDir(dir_.path()), (std::set<std::string>{"act.log", "blocker"}));
}

TEST_F(ActivityLogTest, ConcurrentEntriesNeverTear) {
  Settings.LogFile = dir_.path() + "act.log";
  // 8 threads writing 400 two-line entries each give 6400 lines, which the size check below relies
  // on.
  constexpr int kThreads = 8;
  constexpr int kEntries = 400;
  // Long entries with a line break inside, so a torn entry would show.
  const std::string payload(700, 'p');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &payload] {
        for (int i = 0; i < kEntries; ++i) {
          Log("T" + std::to_string(t) + "-" + std::to_string(i) + " " +
              payload + "\r\nend " + std::to_string(t));
        }
      });
    }
  }

  const std::vector<std::string> lines = TextToLines(ReadFile(Settings.LogFile));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kEntries));
  std::vector<int> next(kThreads, 0);
  std::string previous_stamp;
  // Lines are read in pairs: the stamped first line of an entry, then its "end t" line right after
  // it.
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const std::string text = AfterStamp(lines[i]);
    const std::string id = TextBefore(text, " ");
    ASSERT_EQ(text, id + " " + payload) << "entry " << i / 2;
    // The thread number sits between "T" and "-" in an id such as "T3-17".
    const int t = std::stoi(TextBefore(TextAfter(id, "T"), "-"));
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Each thread's entries appear whole and in the order it made them.
    EXPECT_EQ(id, "T" + std::to_string(t) + "-" + std::to_string(next[t]++));
    EXPECT_EQ(lines[i + 1], "end " + std::to_string(t));
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries);
}

TEST_F(ActivityLogTest, EchoWritesTheSameEntryToStandardOutput) {
  Settings.LogFile = dir_.path() + "act.log";
  SetLogEchoToStdout(true);
  ::testing::internal::CaptureStdout();
  Log("echoed");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The echo carries the whole entry byte for byte as in the file, stamp and CR LF included.
  EXPECT_EQ(out, ReadFile(Settings.LogFile));
  EXPECT_EQ(AfterStamp(out), "echoed\r\n");
}

TEST(LogTimeStamp, UsesTheGivenSeparatorsAndPadsEveryField) {
  const LocalDateTime t{2024, 12, 14, 15, 51, 2, 30};
  // Fields are given year first but written day first, and the seventh field does not appear in
  // the stamp.
  EXPECT_EQ(FormatLogTimeStamp(t, '/', ':'), "14/12/2024 15:51:02");
  EXPECT_EQ(FormatLogTimeStamp(t, '.', ':'), "14.12.2024 15:51:02");
  const LocalDateTime early{2025, 1, 2, 3, 4, 5, 6};
  // Single-digit fields are padded to two digits.
  EXPECT_EQ(FormatLogTimeStamp(early, '-', '.'), "02-01-2025 03.04.05");
}

TEST(LocaleSeparators, AreReadFromDateAndTimeFormats) {
  struct Case {
    const char* format;
    char want;
  } const cases[] = {
      {"%m/%d/%y", '/'},     {"%d.%m.%Y", '.'},   {"%Y-%m-%d", '-'},
      {"%e/%m/%Y", '/'},     {"%-d.%-m.%Y", '.'}, {"%d%m%Y", '?'},
      {"%F", '-'},           {"%D", '/'},         {"%T", ':'},
      {"%H.%M.%S", '.'},     {"%OH:%OM", ':'},    {"%I:%M:%S %p", ':'},
      {"%r", ':'},           {"%d %b %Y", '?'},   {"", '?'},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88", '?'},      {"%%%Y", '?'},
      {"%10d|%m", '|'},
  };
  // The separator is the first literal byte between conversions. Flags, O and widths are skipped,
  // and composites such as %F, %D, %T and %r give their own separators. With no such byte, the
  // fallback '?' comes back; this happens with an empty format, %% or non-ASCII bytes, or with
  // only a blank as in "%d %b %Y".
  for (const auto& c : cases) {
    EXPECT_EQ(SeparatorInTimeFormat(c.format, '?'), c.want) << c.format;
  }
}

TEST(LocaleSeparators, FollowTheEnvironmentLocale) {
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(LocaleDateSeparator(), '/');
  EXPECT_EQ(LocaleTimeSeparator(), ':');

  // A locale that is not installed counts as the C locale.
  ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(LocaleDateSeparator(), '/');
  EXPECT_EQ(LocaleTimeSeparator(), ':');
  ::unsetenv("LC_ALL");
}

TEST(LocaleSeparators, FollowAGermanEnvironment) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // newlocale with "" reads LC_ALL and returns null when the German locale is missing, which
  // decides the skip. The probe is freed before the checks.
  const locale_t german = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0)) {
    ::unsetenv("LC_ALL");
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  ::freelocale(german);
  EXPECT_EQ(LocaleDateSeparator(), '.');
  EXPECT_EQ(LocaleTimeSeparator(), ':');
  ::unsetenv("LC_ALL");
}

}  // namespace
