#include "common/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/TextUtils.h"
#include "common/function_list.h"
#include "support/scratch_dir.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsForTesting();
    SetExeDirForTesting(dir_.path());
  }
  void TearDown() override {
    SetExeDirForTesting("");
    ResetSettingsForTesting();
  }

  void LoadWith(const std::string& content) {
    WriteFile(dir_.path() + "velstore.inf", content);
    LoadSettings();
  }
  std::string DefaultLog() const {
    return ReadFile(dir_.path() + "velStorelog.txt");
  }

  ScratchDir dir_;
};

TEST_F(SettingsTest, MissingFileIsReportedOncePerLoadInTheDefaultLog) {
  LoadSettings();
  LoadSettings();

  const std::string setup =
      "Setup file \"" + dir_.path() + "velstore.inf\" is missing.\r\n";
  const std::string no_url = "Default URL has not been specified!\r\n";
  const std::string log = DefaultLog();
  EXPECT_EQ(CountOf(log, setup), 2) << log;
  EXPECT_EQ(CountOf(log, no_url), 2) << log;
  // Each load reports the file before the URL.
  EXPECT_LT(log.find(setup), log.find(no_url));
  EXPECT_EQ(TextToLines(log).size(), 4u);

  EXPECT_EQ(Settings.ExeDir, dir_.path());
  EXPECT_EQ(Settings.LogFile, dir_.path() + "velStorelog.txt");
  EXPECT_TRUE(Settings.LOGGING);
  EXPECT_FALSE(Settings.KEEPDATAFILES);
  EXPECT_TRUE(Settings.REQUESTPATH.empty());
  EXPECT_TRUE(Settings.RESPONSEPATH.empty());
  EXPECT_EQ(Settings.NameCounter.load(), 1);
  ASSERT_TRUE(Settings.FunctionList.has_value());
  EXPECT_EQ(Settings.FunctionList->size(), 25u);
}

struct FlagCase {
  const char* file;
  bool SettingsRecord::*flag;
  bool want;
};

TEST_F(SettingsTest, FlagsFollowTheFirstLetterOfTheTrimmedValue) {
  using R = SettingsRecord;
  const FlagCase cases[] = {
      {"LOGGING=no", &R::LOGGING, false},
      {"LOGGING=False", &R::LOGGING, false},
      {"LOGGING= n", &R::LOGGING, false},
      {"LOGGING=0", &R::LOGGING, true},
      {"LOGGING=off", &R::LOGGING, true},
      {"LOGGING=", &R::LOGGING, true},
      {"", &R::LOGGING, true},
      {"logging=N", &R::LOGGING, false},        // key case is ignored
      {" LOGGING=N", &R::LOGGING, true},        // a blank before the key
      {"LOGGING =N", &R::LOGGING, true},        // a blank after the key
      {"LOGGING=Y\r\nLOGGING=N", &R::LOGGING, true},  // the first line wins
      {"KEEPDATAFILES=yes", &R::KEEPDATAFILES, true},
      {"KEEPDATAFILES=True", &R::KEEPDATAFILES, true},
      {"KEEPDATAFILES=\t y", &R::KEEPDATAFILES, true},
      {"KEEPDATAFILES=1", &R::KEEPDATAFILES, false},
      {"KEEPDATAFILES=", &R::KEEPDATAFILES, false},
      {"ACKNOWLEGEMESSAGES=t", &R::ACKNOWLEGEMESSAGES, true},
      {"ACKNOWLEGEMESSAGES=on", &R::ACKNOWLEGEMESSAGES, false},
      {"LOGSOAPREQUESTS=Yes", &R::LOGSOAPREQUESTS, true},
      {"logsoaprequests=true", &R::LOGSOAPREQUESTS, true},
      {"LOGSOAPREQUESTS=N", &R::LOGSOAPREQUESTS, false},
  };
  for (const FlagCase& c : cases) {
    ResetSettingsForTesting();
    LoadWith(std::string(c.file) + "\r\nServiceURL=http://127.0.0.1:1/\r\n");
    EXPECT_EQ(Settings.*c.flag, c.want) << "file: " << c.file;
  }
}

struct PathCase {
  const char* value;
  const char* want;
};

TEST_F(SettingsTest, PathsAreTrimmedAndEndInADelimiter) {
  const PathCase cases[] = {
      {"/data/req", "/data/req/"},
      {"/data/req/", "/data/req/"},
      {"  /data/a b\t ", "/data/a b/"},
      {"   ", ""},
      {"", ""},
      {"C:", "C:/"},
  };
  for (const PathCase& c : cases) {
    ResetSettingsForTesting();
    LoadWith(std::string("REQUESTPATH=") + c.value + "\nRESPONSEPATH=" +
             c.value + "\n");
    EXPECT_EQ(Settings.REQUESTPATH, c.want) << "value: '" << c.value << "'";
    EXPECT_EQ(Settings.RESPONSEPATH, c.want) << "value: '" << c.value << "'";
  }
}

struct PortCase {
  const char* value;
  int32_t want;
};

TEST_F(SettingsTest, PortsAreReadUntrimmed) {
  const PortCase cases[] = {
      {"7", 7},       {" 7", 7},       {"7 ", 0},      {"$1F", 31},
      {"0x10", 16},   {"-5", -5},      {"abc", 0},     {"", 0},
      {"2147483647", 2147483647},      {"2147483648", 0},
  };
  for (const PortCase& c : cases) {
    ResetSettingsForTesting();
    LoadWith(std::string("REQUESTPORT=") + c.value + "\rRESPONSEPORT=" +
             c.value + "\r");
    EXPECT_EQ(Settings.REQUESTPORT, c.want) << "value: '" << c.value << "'";
    EXPECT_EQ(Settings.RESPONSEPORT, c.want) << "value: '" << c.value << "'";
  }
}

struct LogFileCase {
  const char* value;  // "@" stands for the executable's directory
  const char* want;
};

TEST_F(SettingsTest, LogFileIsResolvedToAFullPath) {
  const LogFileCase cases[] = {
      {"", "@velStorelog.txt"},
      {"   ", "@velStorelog.txt"},
      {"/var/log/vel/", "/var/log/vel/velStorelog.txt"},
      {" /var/log/vel/a.log ", "/var/log/vel/a.log"},
      {"/var/log/vel", "/var/log/vel"},  // taken as a file name
      {"activity.txt", "@activity.txt"},
      {"logs/", "@logs/velStorelog.txt"},
      {"logs/a.txt", "@logs/a.txt"},
  };
  for (const LogFileCase& c : cases) {
    ResetSettingsForTesting();
    LoadWith(std::string("LOGGING=N\nLOGDATAFILE=") + c.value + "\n");
    const std::string want =
        ReplaceAll(c.want, "@", dir_.path());
    EXPECT_EQ(Settings.LogFile, want) << "value: '" << c.value << "'";
  }
}

TEST_F(SettingsTest, ServiceUrlIsTrimmedAndOnlyAMissingValueIsReported) {
  struct Case {
    const char* file;
    const char* want;
    bool reported;
  } const cases[] = {
      {"ServiceURL=  http://127.0.0.1:8080/Store.asmx \r\n",
       "http://127.0.0.1:8080/Store.asmx", false},
      {"ServiceURL=   \r\n", "", false},
      {"ServiceURL=\r\n", "", true},
      {"OTHER=1\r\n", "", true},
      {"ServiceURL=http://a/?x=1\r\nServiceURL=http://b/\r\n", "http://a/?x=1",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    ResetSettingsForTesting();
    SetExeDirForTesting(dir.path());
    WriteFile(dir.path() + "velstore.inf", c.file);
    LoadSettings();
    EXPECT_EQ(Settings.ServiceURL, c.want);
    const std::string log = ReadFile(dir.path() + "velStorelog.txt");
    EXPECT_EQ(CountOf(log, "Default URL has not been specified!"),
              c.reported ? 1 : 0);
  }
}

TEST_F(SettingsTest, ReadsEveryLineEndingStopsAtNulAndKeepsHostAsWritten) {
  const std::string file =
      std::string("LUMORAHOST= lumora \rREQUESTPATH=/r\nLOGGING=N\r\n") +
      "free text without a key\r\n\r\n" + "KEEPDATAFILES=Y" + std::string(1, '\0') +
      "\r\nRESPONSEPATH=/s\r\n";
  LoadWith(file);
  EXPECT_EQ(Settings.LUMORAHOST, " lumora ");
  EXPECT_EQ(Settings.REQUESTPATH, "/r/");
  EXPECT_FALSE(Settings.LOGGING);
  EXPECT_TRUE(Settings.KEEPDATAFILES);
  EXPECT_EQ(Settings.RESPONSEPATH, "");  // behind the NUL
}

TEST_F(SettingsTest, SecondLoadKeepsEarlierLinesButRestartsTheCounter) {
  ScratchDir logs;
  LoadWith("REQUESTPATH=/r\nLOGDATAFILE=" + logs.path() + "x/act.log\n" +
           "ServiceURL=http://127.0.0.1:1/\n");
  EXPECT_EQ(Settings.LogFile, logs.path() + "x/act.log");
  Settings.NameCounter = 50;
  Settings.FunctionList->push_back("Marker=(XML:1):1");

  std::filesystem::remove(dir_.path() + "velstore.inf");
  LoadSettings();

  EXPECT_EQ(Settings.REQUESTPATH, "/r/");
  EXPECT_EQ(Settings.NameCounter.load(), 1);
  EXPECT_EQ(Settings.FunctionList->back(), "Marker=(XML:1):1");  // not rebuilt
  // The second "missing" report goes to the log the first load named.
  EXPECT_EQ(CountOf(ReadFile(logs.path() + "x/act.log"), "Setup file \""),
            1);
  EXPECT_FALSE(Exists(dir_.path() + "velStorelog.txt"));
}

}  // namespace
