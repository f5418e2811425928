// The call worker against the mock store: every shape of result it hands to
// the result sink, run synchronously, and one run on its own thread.
#include "store/velThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/code_page.h"
#include "common/framing.h"
#include "common/function_list.h"
#include "common/result_sink.h"
#include "common/settings.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

// Registers StoreTestEnvironment with gtest before main runs; AddGlobalTestEnvironment takes
// ownership of the object, which is why the unique_ptr releases it instead of deleting it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// Collects what workers hand to the result sink.
class SinkCapture {
 public:
  // The lambda installed in the global ResultSink captures this, so a SinkCapture must outlive
  // every worker that may still deliver; the destructor clears the sink so no later call reaches a
  // destroyed capture.
  SinkCapture() {
    // The sink may be called from a worker's own thread, so each append happens under mutex_ and
    // then wakes any WaitFor.
    ResultSink = [this](const std::string& framed) {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(framed);
      arrived_.notify_all();
    };
  }
  ~SinkCapture() { ResultSink = nullptr; }

  // Returns a copy of everything captured so far once at least count results are present, or
  // whatever arrived after 20 seconds; callers check the size rather than assume count was
  // reached.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return results_.size() >= count; });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> results_;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets LC_CTYPE to UTF-8 for every test, and TearDown restores "C" so no test leaves the
    // locale changed for the next one.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ResetSettingsForTesting();
    Settings.FunctionList = BuildFunctionList();
    Settings.ServiceURL = store_.Url();
  }
  void TearDown() override {
    ResetSettingsForTesting();
    std::setlocale(LC_CTYPE, "C");
  }

  // Runs one worker synchronously and returns the framed result it delivered.
  std::string Run(const std::string& function, const std::string& argument,
                  const std::string& url = "") {
    // The message is filled in by hand with id "ABC.12Q" and one XML parameter; an empty url keeps
    // the configured ServiceURL, while a non-empty one replaces it, as
    // BindingFailureBecomesCode1008 shows.
    TVELThread worker;
    worker.Message.MessageID = "ABC.12Q";
    worker.Message.FunctionName = function;
    worker.Message.URL = url;
    worker.Message.ParamCount = 1;
    worker.Message.Params = {{ptXML, 0, argument}};
    // Execute runs the whole call on this thread; WaitFor(1) then collects the sink's output and
    // the last entry is returned, or an empty string when nothing arrived.
    worker.Execute();
    const std::vector<std::string> results = sink_.WaitFor(1);
    return results.empty() ? std::string() : results.back();
  }

  // Expected frame for id "ABC.12Q": frame start, id, separator, function, separator, text, frame
  // end. The function is echoed as the caller spelled it, so Framed("login", "<l/>") keeps the
  // lower-case name.
  static std::string Framed(const std::string& function, const std::string& text) {
    return std::string(1, kFrameStart) + "ABC.12Q" + kFieldSeparator + function +
           kFieldSeparator + text + kFrameEnd;
  }

  // The shape ErrorDocument produces for codes 1008 and 1009; desc is passed in already escaped
  // and with its leading space.
  static std::string Document(const std::string& function, int code, const std::string& desc) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><" + function + "><code>" +
           std::to_string(code) + "</code><desc>" + desc + "</desc></" + function + ">";
  }

  // By default the store echoes the request argument back; tests needing a fault or an empty
  // answer replace this with SetHandler.
  MockStore store_{[](const RecordedRequest& r) { return EchoReply(r); }};
  SinkCapture sink_;
};

TEST_F(WorkerTest, DeliversTheStoreAnswerUnchanged) {
  EXPECT_EQ(Run("FindPatient", "<q>caf\xC3\xA9 &amp; co</q>"),
            Framed("FindPatient", "<q>caf\xC3\xA9 &amp; co</q>"));
  ASSERT_EQ(store_.RequestCount(), 1u);
  EXPECT_EQ(OperationOf(store_.Requests()[0]), "FindPatient");
}

// Function lookup ignores case, but only the SOAP request uses the listed spelling "Login"; the
// returned frame keeps "login".
TEST_F(WorkerTest, FunctionNameInOtherCaseCallsTheListedOperation) {
  EXPECT_EQ(Run("login", "<l/>"), Framed("login", "<l/>"));
  EXPECT_EQ(OperationOf(store_.Requests().at(0)), "Login");
}

// The fault string is XML-escaped after a fixed prefix: "<1>" becomes "&lt;1&gt;" and "&" becomes
// "&amp;".
TEST_F(WorkerTest, FaultBecomesCode1009WithEscapedDescription) {
  store_.SetHandler([](const RecordedRequest&) {
    return SoapFaultReply("soap:Server", "Patient <1> & co: gone");
  });
  EXPECT_EQ(Run("FindPatient", "<q/>"),
            Framed("FindPatient",
                   Document("FindPatient", 1009,
                            " Vel Function returned \"Patient &lt;1&gt; &amp; co: gone\"")));
}

TEST_F(WorkerTest, EmptyAnswerBecomesCode1008) {
  store_.SetHandler([](const RecordedRequest& r) { return EmptyResultReply(r); });
  EXPECT_EQ(Run("FindPatient", "<q/>"),
            Framed("FindPatient", Document("FindPatient", 1008, " No action performed.")));
}

TEST_F(WorkerTest, BindingFailureBecomesCode1008) {
  // A request URL of blanks replaces the configured one, untrimmed.
  EXPECT_EQ(Run("Login", "<l/>", "   "),
            Framed("Login", Document("Login", 1008,
                                     " Create Interface Instance generated Cannot bind the "
                                     "store client to \"   \": only the HTTP and HTTPS "
                                     "schemes are supported")));
  // Binding fails before any request is sent, so the mock store counts none.
  EXPECT_EQ(store_.RequestCount(), 0u);
}

TEST_F(WorkerTest, UnknownFunctionIsPlainTextWithCodeZero) {
  EXPECT_EQ(Run("FindDocument", "<d/>"),
            Framed("FindDocument", "Error: function FindDocument not recognised."));
  EXPECT_EQ(store_.RequestCount(), 0u);
}

TEST_F(WorkerTest, ArgumentOutsideTheCodePageFailsWithoutACall) {
  // Only a code page in which the byte 0xFF is no character can refuse it:
  // UTF-8 here, while the single-byte ANSI code pages hold every byte.
  try {
    // A CodePageError here means the current code page can refuse the byte, so the test goes on; a
    // normal return skips it.
    SystemToUtf8("\xFF");
    GTEST_SKIP() << "the code page " << SystemCodePageName() << " holds every byte";
  } catch (const CodePageError&) {
  }
  // The argument conversion fails before binding, so the result carries 1009 and the store sees no
  // request.
  const std::string result = Run("Login", "bad \xFF byte");
  EXPECT_NE(result.find("<code>1009</code>"), std::string::npos) << result;
  EXPECT_EQ(store_.RequestCount(), 0u);
}

// Start takes ownership of the worker and runs it on its own thread; after delivery the loop polls
// WorkersInFlight up to 200 times at 10 ms, about 2 seconds, for it to reach zero.
TEST_F(WorkerTest, StartedWorkerAnswersOnItsOwnThreadAndEnds) {
  auto worker = std::make_unique<TVELThread>();
  ParseMessage(worker->Message, "\x02ID.1Q\x1C\x1C" "eBizCount\x1CXML;<c/>\x1C\x03");
  TVELThread::Start(std::move(worker));
  const std::vector<std::string> results = sink_.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "\x02ID.1Q\x1C" "eBizCount\x1C<c/>\x03");
  for (int i = 0; i < 200 && WorkersInFlight() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(WorkersInFlight(), 0);
}

// Everything up to and including the first colon is dropped, so "Error: a: b <c>" keeps " a: b
// <c>" with its leading space and later colon, then escaped; text with no colon is kept whole.
TEST(ErrorDocument, DescriptionStartsAfterTheFirstColon) {
  EXPECT_EQ(ErrorDocument("F", 1009, "Error: a: b <c>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><F><code>1009</code>"
            "<desc> a: b &lt;c&gt;</desc></F>");
  EXPECT_EQ(ErrorDocument("F", 1008, "no colon & more"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><F><code>1008</code>"
            "<desc>no colon &amp; more</desc></F>");
}

TEST(DeliverResult, NoSinkDropsTheResult) {
  ResultSink = nullptr;
  ResetSettingsForTesting();
  Settings.FunctionList = BuildFunctionList();
  TVELThread worker;
  ParseMessage(worker.Message, "ID\x1C" "ftp://x\x1CLogin\x1CXML;\x1C");
  worker.Execute();  // binding fails; the result has nowhere to go
  SUCCEED();
}

}  // namespace
