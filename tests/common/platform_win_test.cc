// The Windows platform pieces against the real system (run under Wine in
// CI): share modes, the directory search, directories, the code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/code_page.h"
#include "common/directory_search.h"
#include "common/file_system.h"
#include "common/path_rules.h"
#include "support/scratch_dir.h"

namespace {

// An open handle held by "another program" for the length of a test.
class OtherHandle {
 public:
  OtherHandle(const std::string& path, DWORD access, DWORD share)
      : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr)) {}
  ~OtherHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  OtherHandle(const OtherHandle&) = delete;
  OtherHandle& operator=(const OtherHandle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class PlatformTest : public ::testing::Test {
 protected:
  // The scratch directory with a backslash, as the settings give paths.
  std::string Dir() const {
    std::string dir = dir_.path();
    dir.back() = '\\';
    return dir;
  }
  ScratchDir dir_;
};

TEST_F(PlatformTest, DataFileStillOpenForWritingCannotBeRead) {
  const std::string path = Dir() + "ABC.12Q";
  WriteFile(path, "data");
  {
    const OtherHandle writer(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.ok());
    EXPECT_THROW(ReadWholeFile(path), std::runtime_error);
  }
  {
    const OtherHandle reader(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(ReadWholeFile(path), "data");
  }
}

TEST_F(PlatformTest, LogIsAppendedWithReadSharingOnly) {
  const std::string path = Dir() + "velStorelog.txt";
  AppendToFile(path, "one\r\n");
  {
    // A reader that lets others write does not stop the log...
    const OtherHandle reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.ok());
    AppendToFile(path, "two\r\n");
  }
  {
    // ...another writer does, and the log leaves no writer out while it writes.
    const OtherHandle writer(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.ok());
    EXPECT_THROW(AppendToFile(path, "lost\r\n"), std::runtime_error);
  }
  EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");
}

TEST_F(PlatformTest, ResponseReplacesAnEarlierOneAndLeavesNoTemporaryFile) {
  const std::string path = Dir() + "ABC.12R";
  WriteFileReplacing(path, "first");
  WriteFileReplacing(path, "second\r\n");
  EXPECT_EQ(ReadFile(path), "second\r\n");
  EXPECT_EQ(ListDir(dir_.path()), (std::set<std::string>{"ABC.12R"}));
  try {
    WriteFileReplacing(Dir() + "no such dir\\ABC.12R", "x");
    FAIL() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + Dir() + "no such dir\\ABC.12R\". "),
              std::string::npos)
        << e.what();
  }
}

TEST_F(PlatformTest, SearchMatchesEveryKindOfEntryByPattern) {
  const std::string control = Dir() + "control";
  ASSERT_TRUE(ForceDirectories(control + "\\sub.12Q"));
  for (const char* name : {"abc.12q", "HID.12Q", "RO.12Q", "ABC.Q", "ABC.1234Q", "ABC.12Z"}) {
    WriteFile(control + "\\" + name, "x");
  }
  ::SetFileAttributesA((control + "\\HID.12Q").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesA((control + "\\RO.12Q").c_str(), FILE_ATTRIBUTE_READONLY);

  std::set<std::string> names;
  for (const FoundEntry& entry : FindEntries(control, "*.??Q").value()) names.insert(entry.name);
  EXPECT_EQ(names, (std::set<std::string>{"abc.12q", "HID.12Q", "RO.12Q", "sub.12Q"}));
  EXPECT_FALSE(FindEntries(Dir() + "absent", "*.??Q").has_value());

  ::SetFileAttributesA((control + "\\RO.12Q").c_str(), FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesA((control + "\\HID.12Q").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PlatformTest, DirectoriesWithBackslashesAndDrives) {
  const std::string nested = Dir() + "a\\b\\c";
  EXPECT_FALSE(DirectoryExists(nested));
  EXPECT_TRUE(ForceDirectories(nested + "\\"));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_TRUE(DirectoryExists(nested + "\\"));
  EXPECT_TRUE(DirectoryExists("C:\\"));
  WriteFile(Dir() + "plain", "x");
  EXPECT_FALSE(ForceDirectories(Dir() + "plain\\below"));
  EXPECT_TRUE(RemoveFile(Dir() + "plain"));
  EXPECT_TRUE(RemoveFile(Dir() + "plain"));  // already gone
}

TEST(PlatformPaths, ExecutablePathIsAbsolute) {
  const std::string exe = ExecutablePath();
  EXPECT_TRUE(IsAbsolutePath(exe)) << exe;
  EXPECT_EQ(DirectoryPart("C:\\logs\\a.txt"), "C:\\logs");
  EXPECT_EQ(DirectoryPart("C:\\a.txt"), "C:\\");
  EXPECT_EQ(DirectoryPart("D:a.txt"), "D:");
  EXPECT_TRUE(LacksFileNamePart("D:"));
}

// Under the Western code page 1252 (Wine's default, and that of most
// systems the bridge serves).
TEST(CodePage, ConvertsExactlyOrFails) {
  if (::GetACP() != 1252) GTEST_SKIP() << "ANSI code page is " << ::GetACP();
  EXPECT_EQ(SystemCodePageName(), "CP1252");
  EXPECT_EQ(SystemToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToSystem("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(SystemToUtf8(""), "");
  // Not in the code page: no best-fit "a" for an a with macron, no "?".
  EXPECT_THROW(Utf8ToSystem("\xC4\x81"), CodePageError);
  EXPECT_THROW(Utf8ToSystem("\xE2\x82\xBD"), CodePageError);
  EXPECT_THROW(Utf8ToSystem("cut \xC3"), CodePageError);
  EXPECT_THROW(Utf8ToSystem("\xED\xA0\x80"), CodePageError);  // a surrogate
}

}  // namespace
