// Requests from end to end: the built executable in console mode, request
// files dropped into its request directory as the clinical system writes
// them, a mock store on loopback, and the response files it writes back.
// Every request, accepted or refused, must be answered by exactly one
// response file and one control file, and never again by a later poll.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "support/bridge_process.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"

namespace {

namespace fs = std::filesystem;

// Framed request: 0x02 id 0x1C url 0x1C function 0x1C (param 0x1C)* 0x03,
// each param written as "type;value".
std::string Request(const std::string& id, const std::string& function,
                    const std::vector<std::string>& params, const std::string& url = "") {
  std::string text = "\x02" + id + "\x1C" + url + "\x1C" + function + "\x1C";
  for (const std::string& param : params) text += param + "\x1C";
  return text + "\x03";
}

// The response file of a store result: id 0x1C function 0x1C text CR LF.
std::string Answer(const std::string& id, const std::string& function, const std::string& text) {
  return id + "\x1C" + function + "\x1C" + text + "\r\n";
}

// The response file of a refused request: id 0x1C code 0x1C status CR LF.
std::string Refusal(const std::string& id, int code, const std::string& status) {
  return id + "\x1C" + std::to_string(code) + "\x1C" + status + "\r\n";
}

std::string ErrorDocument(const std::string& function, int code, const std::string& desc) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><" + function + "><code>" +
         std::to_string(code) + "</code><desc>" + desc + "</desc></" + function + ">";
}

// The mock store's answer by argument: a fault, an empty result, or the
// argument echoed back.
MockReply StoreByArgument(const RecordedRequest& request) {
  const std::string argument = ArgumentOf(request);
  if (argument == "<fault/>") return SoapFaultReply("soap:Server", "Patient <1> & co: gone");
  if (argument == "<empty/>") return EmptyResultReply(request);
  return EchoReply(request);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class RequestFlow : public ::testing::Test {
 protected:
  // A bridge whose ServiceURL is the mock store, with `settings` after it.
  void Prepare(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> lines{"ServiceURL=" + store_.Url()};
    lines.insert(lines.end(), settings.begin(), settings.end());
    bridge_.emplace(VELSTORESVC_PATH, lines);
  }
  void Start() { bridge_->Start(); }

  void TearDown() override {
    if (bridge_ && bridge_->Running()) {
      EXPECT_EQ(bridge_->Stop(), 0) << bridge_->Err();
    }
  }

  BridgeProcess& Bridge() { return *bridge_; }
  std::string Req() const { return bridge_->RequestDir(); }

  // Entries left in the request directory and in its control directory.
  std::set<std::string> RequestEntries() const {
    std::set<std::string> names = ListDir(Req());
    names.erase("control");
    return names;
  }
  std::set<std::string> ControlEntries() const { return ListDir(Req() + "control"); }

  // Lets at least two more complete polls run: each one drops a refused
  // request and waits for its answer, then removes the answer again. A
  // request still in the directory would be handled again by these polls.
  void RunTwoMorePolls() {
    for (const std::string n : {"1", "2"}) {
      const std::string name = "SENTINEL.0" + n;
      Bridge().DropRequest(name + "Q", Request(name + "Q", "NoSuchFunction", {"XML;<s/>"}));
      ASSERT_TRUE(Bridge().WaitForResponse(name + "R")) << Bridge().Log();
      fs::remove(Bridge().ResponseDir() + name + "R");
      fs::remove(Bridge().ResponseDir() + "control/" + name + "R");
      ++sentinels_;
    }
  }

  // Waits for the responses `names`, checks that they are the only response
  // and control files, returns their contents and removes them; then checks
  // that later polls answer none of them again. `accepted` requests among
  // them were handed to the store, the others refused.
  std::map<std::string, std::string> AnsweredOnce(const std::vector<std::string>& names,
                                                  int accepted) {
    std::map<std::string, std::string> answers;
    for (const std::string& name : names) {
      if (!Bridge().WaitForResponse(name)) {
        ADD_FAILURE() << "no response " << name << "\n" << Bridge().Log();
        return answers;
      }
    }
    EXPECT_EQ(Bridge().ResponseNames(), Sorted(names));
    EXPECT_EQ(Bridge().ResponseControlNames(), Sorted(names));
    for (const std::string& name : names) {
      answers[name] = Bridge().Response(name);
      fs::remove(Bridge().ResponseDir() + name);
      fs::remove(Bridge().ResponseDir() + "control/" + name);
    }
    RunTwoMorePolls();
    EXPECT_EQ(Bridge().ResponseNames(), std::vector<std::string>{}) << "answered again";
    EXPECT_EQ(Bridge().ResponseControlNames(), std::vector<std::string>{});
    const int refused = static_cast<int>(names.size()) - accepted + sentinels_;
    EXPECT_EQ(Bridge().LogCount("ACKNOWLEDGED:>"), accepted) << Bridge().Log();
    EXPECT_EQ(Bridge().LogCount("VelStore Response Received + "), accepted);
    EXPECT_EQ(Bridge().LogCount("Bad Message Received + "), refused) << Bridge().Log();
    return answers;
  }

  MockStore store_{StoreByArgument};
  std::optional<BridgeProcess> bridge_;
  int sentinels_ = 0;
};

// All dropped before the bridge starts, so that its first poll finds them
// together; each gets a worker of its own.
TEST_F(RequestFlow, EachOutcomeOfAStoreCallIsOneResponse) {
  struct Case {
    std::string id, function, url, argument, result;
  };
  const std::vector<Case> cases = {
      {"ANSWER.12Q", "FindPatient", "", "<q>1</q>", "<q>1</q>"},
      {"FAULT.12Q", "Login", "", "<fault/>",
       ErrorDocument("Login", 1009,
                     " Vel Function returned \"Patient &lt;1&gt; &amp; co: gone\"")},
      {"EMPTY.12Q", "eBizCount", "", "<empty/>",
       ErrorDocument("eBizCount", 1008, " No action performed.")},
      {"BIND.12Q", "FindResult", "gopher://127.0.0.1/store", "<q/>",
       ErrorDocument("FindResult", 1008,
                     " Create Interface Instance generated Cannot bind the store client to "
                     "\"gopher://127.0.0.1/store\": only the HTTP and HTTPS schemes are "
                     "supported")},
  };
  Prepare();
  std::vector<std::string> names;
  for (const Case& c : cases) {
    Bridge().DropRequest(c.id, Request(c.id, c.function, {"XML;" + c.argument}, c.url));
    names.push_back(c.id.substr(0, c.id.size() - 1) + "R");
  }
  Start();
  auto answers = AnsweredOnce(names, static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(answers[names[i]], Answer(c.id, c.function, c.result)) << c.id;
  }
  EXPECT_EQ(RequestEntries(), std::set<std::string>{});
  EXPECT_EQ(ControlEntries(), std::set<std::string>{});

  // Three store calls: the binding failure never reaches the store.
  std::multiset<std::string> operations;
  for (const RecordedRequest& r : store_.Requests()) operations.insert(OperationOf(r));
  EXPECT_EQ(operations, (std::multiset<std::string>{"FindPatient", "Login", "eBizCount"}));

  // An accepted request is logged as received, acknowledged and transmitted,
  // in that order.
  const std::string log = Bridge().Log();
  const std::size_t received = log.find("ANSWER.12Q Received.");
  const std::size_t acknowledged =
      log.find("ACKNOWLEDGED:>\"ANSWER.12Q\x1C" "FindPatient\x1COK\"");
  const std::size_t transmitted = log.find("File Message Transmitted + " +
                                           Request("ANSWER.12Q", "FindPatient", {"XML;<q>1</q>"}));
  EXPECT_LT(received, acknowledged) << log;
  EXPECT_LT(acknowledged, transmitted) << log;
  EXPECT_NE(transmitted, std::string::npos) << log;
}

// Refused requests are answered at once by the poll, which goes on with the
// next request; none of them reaches the store. Those whose text cannot be
// parsed are answered under their file name.
TEST_F(RequestFlow, RefusedRequestsAreAnsweredAtOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> data;  // absent: a control file without data file
    std::string response;
  };
  const std::vector<Case> cases = {
      {"UNKNOWN.12Q", Request("UNKNOWN.12Q", "NoSuchFunction", {"XML;<a/>"}),
       Refusal("UNKNOWN.12Q", 4, "Function Unknown")},
      {"TWOPARAMS.12Q", Request("TWOPARAMS.12Q", "FindPatient", {"XML;<a/>", "XML;<b/>"}),
       Refusal("TWOPARAMS.12Q", 5, "Not enough Parameters supplied")},
      {"STRING.12Q", Request("STRING.12Q", "FindPatient", {"String;<a/>"}),
       Refusal("STRING.12Q", 6, "Parameter is of wrong type")},
      {"EMPTY.12Q", "", Refusal("EMPTY.12Q", 1, "Message Empty")},
      {"NODATA.12Q", std::nullopt, Refusal("NODATA.12Q", 1, "Message Empty")},
      // One separator: the first field is no reliable id.
      {"ONESEP.12Q", "\x02OTHER.12Q\x1C" "FindPatient\x03",
       Refusal("ONESEP.12Q", 3, "No Function specified")},
      {"NOSEP.12Q", "plain text", Refusal("NOSEP.12Q", 3, "No Function specified")},
  };
  Prepare();
  std::vector<std::string> names;
  for (const Case& c : cases) {
    if (c.data) {
      Bridge().DropRequest(c.name, *c.data);
    } else {
      WriteFile(Req() + "control/" + c.name, "");
    }
    names.push_back(c.name.substr(0, c.name.size() - 1) + "R");
  }
  Start();
  auto answers = AnsweredOnce(names, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[names[i]], cases[i].response) << cases[i].name;
  }
  EXPECT_EQ(store_.RequestCount(), 0u);
  EXPECT_EQ(RequestEntries(), std::set<std::string>{});
  EXPECT_EQ(ControlEntries(), std::set<std::string>{});
  EXPECT_EQ(Bridge().LogCount("InFile \"NODATA.12Q\" could not be loaded."), 1);
  EXPECT_EQ(Bridge().LogCount("Bad Message Received + plain text\r\n"), 1);
}

// A data file that is there but cannot be read is answered as an empty
// request and kept, so that an operator can submit it again; the poll goes
// on with the next request.
TEST_F(RequestFlow, UnreadableDataFileIsAnsweredAndKept) {
  Prepare();
  const std::string req = Req();
  const std::string elsewhere = Bridge().Dir() + "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      // Opening works, reading fails; deleting the link would succeed.
      {"LINK.12Q", [&](const std::string& path) { fs::create_directory_symlink(elsewhere, path); }},
      // Opening for reading would wait for a writer.
      {"PIPE.12Q", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      // No read permission (left out where this process can read it anyway).
      {"LOCKED.12Q", [](const std::string& path) {
         WriteFile(path, Request("LOCKED.12Q", "FindPatient", {"XML;<a/>"}));
         ::chmod(path.c_str(), 0);
         if (::access(path.c_str(), R_OK) == 0) fs::remove(path);
       }},
  };
  std::vector<std::string> names;
  std::set<std::string> kept;
  for (const Case& c : cases) {
    c.make(req + c.name);
    if (!fs::exists(fs::symlink_status(req + c.name))) continue;
    WriteFile(req + "control/" + c.name, "");
    names.push_back(c.name.substr(0, c.name.size() - 1) + "R");
    kept.insert(c.name);
  }
  Bridge().DropRequest("NEXT.12Q", Request("NEXT.12Q", "FindPatient", {"XML;<n/>"}));
  names.push_back("NEXT.12R");
  Start();
  auto answers = AnsweredOnce(names, 1);
  for (const std::string& name : kept) {
    EXPECT_EQ(answers[name.substr(0, name.size() - 1) + "R"],
              Refusal(name, 1, "Message Empty"));
    EXPECT_EQ(Bridge().LogCount("InFile \"" + name + "\" could not be loaded."), 1);
  }
  EXPECT_EQ(answers["NEXT.12R"], Answer("NEXT.12Q", "FindPatient", "<n/>"));
  EXPECT_EQ(RequestEntries(), kept);
  EXPECT_EQ(ControlEntries(), std::set<std::string>{});
}

// A control entry that cannot be deleted (here a directory with something in
// it) must not bring its request to the store at every poll.
TEST_F(RequestFlow, UndeletableControlFileIsHandledOnlyOnce) {
  Prepare();
  Bridge().DropRequest("SOLO.12Q", Request("SOLO.12Q", "MergePatient", {"XML;<m/>"}));
  fs::remove(Req() + "control/SOLO.12Q");
  fs::create_directory(Req() + "control/SOLO.12Q");
  WriteFile(Req() + "control/SOLO.12Q/inside", "x");
  Start();
  auto answers = AnsweredOnce({"SOLO.12R"}, 1);
  EXPECT_EQ(answers["SOLO.12R"], Answer("SOLO.12Q", "MergePatient", "<m/>"));
  EXPECT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(Bridge().LogCount("Control file \"SOLO.12Q\" could not be deleted"), 1)
      << Bridge().Log();
  EXPECT_EQ(ControlEntries(), std::set<std::string>{"SOLO.12Q"});
  EXPECT_EQ(RequestEntries(), std::set<std::string>{});
}

// Passwords never reach the log, but the store and the response file get
// the texts unchanged.
TEST_F(RequestFlow, PasswordsAreMaskedInTheLogOnly) {
  Prepare({"LOGSOAPREQUESTS=Yes"});
  const std::string login =
      "<Login><User>u</User><Password>s3cret</Password><Key pwd=\"k3y\"/></Login>";
  Start();
  Bridge().DropRequest("LOGIN.12Q", Request("LOGIN.12Q", "Login", {"XML;" + login}));
  Bridge().DropRequest("REFUSED.12Q", Request("REFUSED.12Q", "Login",
                                              {"String;<UserPassword>r3fused</UserPassword>"}));
  auto answers = AnsweredOnce({"LOGIN.12R", "REFUSED.12R"}, 1);
  EXPECT_EQ(answers["LOGIN.12R"], Answer("LOGIN.12Q", "Login", login));
  ASSERT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(ArgumentOf(store_.Requests()[0]), login);

  const std::string log = Bridge().Log();
  for (const std::string secret : {"s3cret", "k3y", "r3fused"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  // The transmitted request, the logged result and the refused request.
  EXPECT_GE(CountOf(log, std::string(kSecretMask)), 5) << log;
  EXPECT_EQ(CountOf(Bridge().Out(), "s3cret"), 0) << "the console echo is masked too";
}

TEST_F(RequestFlow, KeptDataFileIsNotHandledAgain) {
  Prepare({"KEEPDATAFILES=Yes"});
  Start();
  const std::string request = Request("KEEP.12Q", "FindPatient", {"XML;<k/>"});
  Bridge().DropRequest("KEEP.12Q", request);
  auto answers = AnsweredOnce({"KEEP.12R"}, 1);
  EXPECT_EQ(answers["KEEP.12R"], Answer("KEEP.12Q", "FindPatient", "<k/>"));
  EXPECT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(ReadFile(Req() + "KEEP.12Q"), request);
  EXPECT_EQ(ControlEntries(), std::set<std::string>{});
}

// Names ending in a full stop, two characters and Q, in any letter case.
TEST_F(RequestFlow, OnlyRequestNamesOfTheAgreedPatternArePickedUp) {
  Prepare();
  Start();
  const std::vector<std::string> ignored = {"ABC.Q", "ABC.1234Q", "ABC.12Z"};
  for (const std::string& name : ignored) {
    Bridge().DropRequest(name, Request(name, "FindPatient", {"XML;<i/>"}));
  }
  Bridge().DropRequest("abc.12q", Request("abc.12q", "FindPatient", {"XML;<l/>"}));
  auto answers = AnsweredOnce({"abc.12R"}, 1);
  EXPECT_EQ(answers["abc.12R"], Answer("abc.12q", "FindPatient", "<l/>"));
  const std::set<std::string> left(ignored.begin(), ignored.end());
  EXPECT_EQ(ControlEntries(), left);
  EXPECT_EQ(RequestEntries(), left);
  EXPECT_EQ(store_.RequestCount(), 1u);
}

TEST_F(RequestFlow, LineBreaksInsideTheRequestAreRemovedBeforeTheStore) {
  Prepare();
  Start();
  Bridge().DropRequest("LINES.12Q", "\x02LINES.12Q\x1C\x1C" "Find\r\nPatient\x1C"
                                    "XML;<a>\r\n  <b>1</b>\n</a>\r<c/>\x1C\x03\r\n");
  auto answers = AnsweredOnce({"LINES.12R"}, 1);
  EXPECT_EQ(answers["LINES.12R"], Answer("LINES.12Q", "FindPatient", "<a>  <b>1</b></a><c/>"));
  ASSERT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(ArgumentOf(store_.Requests()[0]), "<a>  <b>1</b></a><c/>");
}

TEST_F(RequestFlow, EmptyIdIsAnsweredUnderAGeneratedName) {
  Prepare();
  Start();
  Bridge().DropRequest("NOID.12Q", Request("", "FindPatient", {"XML;<n/>"}));
  ASSERT_TRUE(WaitUntil([&] { return !Bridge().ResponseControlNames().empty(); },
                        std::chrono::seconds(20)))
      << Bridge().Log();
  const std::vector<std::string> names = Bridge().ResponseNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{15}1\\.UKR"))) << names[0];
  auto answers = AnsweredOnce(names, 1);
  EXPECT_EQ(answers[names[0]], Answer("", "FindPatient", "<n/>"));
}

}  // namespace
