// The store client against the mock store on 127.0.0.1: what goes over the
// wire, and how every kind of answer comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store_timeouts.h"
#include "store/velstore2.h"
#include "support/idle_connection.h"
#include "support/mock_store.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

// This registers the store environment for the binary, as in the other store tests; gtest owns the
// released object.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// The envelope is built with += because the names arrive as string_view, which cannot be joined to
// string literals with +.
std::string ExpectedEnvelope(std::string_view operation, std::string_view parameter,
                             std::string_view escaped_argument) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body><";
  xml += operation;
  xml += " xmlns=\"" + std::string(StoreNamespace) + "\"><";
  xml += parameter;
  xml += ">";
  xml += escaped_argument;
  xml += "</" + std::string(parameter) + "></" + std::string(operation) + "></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  return xml;
}

// The names of the request's headers, without Connection: keeping a
// connection alive is the HTTP layer's business (WinHTTP always says so),
// not a header of the client's own.
std::set<std::string> HeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& header : request.headers) {
    if (header.first != "Connection") names.insert(header.first);
  }
  return names;
}

class StoreClientTest : public ::testing::Test {
 protected:
  // The destructor restores the default timeouts, so a test that shortened them leaves the next
  // test unaffected.
  ~StoreClientTest() override { SetStoreTimeoutsForTesting(StoreTimeouts()); }

  // Each call binds a fresh client to the mock's URL.
  std::string Call(std::string_view operation, const std::string& argument) {
    return BindStoreService(store_.Url())->Invoke(operation, argument);
  }

  // The call fails as a call error (not a fault); its message.
  std::string CallFailure(std::string_view operation, const std::string& argument) {
    try {
      const std::string result = Call(operation, argument);
      ADD_FAILURE() << "call succeeded with " << result;
    } catch (const StoreFaultError& e) {
      ADD_FAILURE() << "unexpected fault " << e.what();
    } catch (const StoreCallError& e) {
      return e.what();
    }
    // This is reached only after ADD_FAILURE has recorded a success or a fault; the empty string
    // then also fails the caller's find.
    return {};
  }

  // Unless a test installs another handler, the mock echoes the argument back as the result, which
  // is why calls return their argument.
  MockStore store_{EchoReply};
};

// Every operation, exactly as the store expects it: POST to the endpoint's
// path, the quoted SOAPAction, text/xml, our user agent and nothing else of
// ours, and the envelope byte for byte.
TEST_F(StoreClientTest, EveryOperationGoesOutExactlyAsTheContractSays) {
  // Invoke by index walks kStoreOperations in order, so the i-th recorded request belongs to the
  // i-th operation.
  const std::shared_ptr<StoreSrvSoap> client = BindStoreService(store_.Url());
  for (std::size_t i = 0; i < kStoreOperations.size(); ++i) {
    const std::string argument = "<Request op=\"" + std::to_string(i) + "\"/>";
    EXPECT_EQ(client->Invoke(i, argument), argument);
  }
  const std::vector<RecordedRequest> requests = store_.Requests();
  // Exactly one request per operation, so no call was retried or split.
  ASSERT_EQ(requests.size(), kStoreOperations.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& request = requests[i];
    const StoreOperation& operation = kStoreOperations[i];
    SCOPED_TRACE(std::string(operation.name));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/Storews/StoreSrv.asmx");
    EXPECT_EQ(request.version, "HTTP/1.1");
    // SOAPAction is the store namespace, a slash and the operation name, all inside double quotes.
    EXPECT_EQ(request.Header("SOAPAction"), "\"" + std::string(StoreNamespace) + "/" + std::string(operation.name) + "\"");
    EXPECT_EQ(request.Header("Content-Type"), "text/xml");
    EXPECT_EQ(request.Header("User-Agent"), "velstoresvc/1.0");
    // The header set must match exactly, so any extra header, such as Expect, fails the test.
    EXPECT_EQ(HeaderNames(request),
              (std::set<std::string>{"Host", "User-Agent", "Content-Type", "SOAPAction", "Content-Length"}));
    EXPECT_EQ(request.body, ExpectedEnvelope(operation.name, operation.parameter,
                                             "&lt;Request op=\"" + std::to_string(i) + "\"/&gt;"));
  }
}

TEST_F(StoreClientTest, SharedAndCaseSensitiveNamesOnTheWire) {
  struct Case {
    const char* operation;
    const char* element;
  };
  // These parameter elements do not follow their operation's name. GetMySubscriptions reuses
  // AmendResultSubscription's element, and the lower-case e in eBizCount is kept.
  for (const Case c : {Case{"AmendPatientSubscription", "strAddPatientSubscriptionXML"},
                       Case{"AmendResultSubscription", "strAddResultSubscriptionXML"},
                       Case{"GetMySubscriptions", "strAddResultSubscriptionXML"},
                       Case{"eBizCount", "streBizCountXML"}, Case{"UnSubscribeToStore", "strUnSubscribeXML"}}) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(Call(c.operation, "x"), "x");
    const RecordedRequest request = store_.Requests().back();
    EXPECT_EQ(request.Header("SOAPAction"), "\"" + std::string(StoreNamespace) + "/" + c.operation + "\"");
    EXPECT_EQ(request.body, ExpectedEnvelope(c.operation, c.element, "x"));
  }
}

TEST_F(StoreClientTest, UnknownOperationNameFailsWithoutTraffic) {
  // Name lookup is case-sensitive, so ebizcount fails as a call error, and an index past the table
  // throws out_of_range; neither sends a request.
  EXPECT_THROW(Call("ebizcount", "x"), StoreCallError);
  EXPECT_THROW(BindStoreService(store_.Url())->Invoke(kStoreOperations.size(), "x"), std::out_of_range);
  EXPECT_EQ(store_.RequestCount(), 0u);
}

// An XML argument travels escaped and comes back unescaped; so do non-ASCII
// texts and a body large enough that libcurl would otherwise ask for
// "100 Continue".
TEST_F(StoreClientTest, ArgumentsRoundTripUnchanged) {
  // Two MiB of payload inside the Blob element.
  const std::string large = "<Blob>" + std::string(2 * 1024 * 1024, 'x') + "</Blob>";
  for (const std::string& argument :
       {std::string("<Login user=\"a&amp;b\" pass='p'>x > y &lt; z</Login>"),
        std::string("<Name>M\xC3\xBCller \xE2\x82\xAC</Name>"), large}) {
    EXPECT_EQ(Call("Login", argument), argument);
    const RecordedRequest request = store_.Requests().back();
    // Not even the large body carries an Expect header.
    EXPECT_FALSE(request.HasHeader("Expect"));
    EXPECT_EQ(ArgumentOf(request), argument);
  }
  // The first argument is escaped again on the wire: its own &amp; becomes &amp;amp; and &lt;
  // becomes &amp;lt;, so after one unescape the store sees exactly the characters sent.
  EXPECT_NE(store_.Requests().front().body.find("&lt;Login user=\"a&amp;amp;b\" pass='p'&gt;x &gt; y &amp;lt; z&lt;/Login&gt;"),
            std::string::npos);
}

TEST_F(StoreClientTest, ResultWithChildElementsComesBackAsTheirXml) {
  // The result element holds two Patient elements, which come back as XML text, each with an xmlns
  // for the store namespace.
  store_.SetHandler([](const RecordedRequest& request) {
    return SoapWrapperReply(OperationOf(request), "<FindPatientResult><Patient id=\"1\"/><Patient id=\"2\"/></FindPatientResult>");
  });
  const std::string ns = std::string(StoreNamespace);
  EXPECT_EQ(Call("FindPatient", "q"), "<Patient xmlns=\"" + ns + "\" id=\"1\"/><Patient xmlns=\"" + ns + "\" id=\"2\"/>");
}

TEST_F(StoreClientTest, EmptyResultIsNoFailure) {
  // An empty result element returns an empty string, not an error.
  store_.SetHandler(EmptyResultReply);
  EXPECT_EQ(Call("eBizCount", "q"), "");
}

TEST_F(StoreClientTest, FaultWithStatus500FailsWithItsFaultstring) {
  // A fault reply raises StoreFaultError with faultstring as what() and detail as its inner XML.
  store_.SetHandler([](const RecordedRequest&) {
    return SoapFaultReply("soap:Server", "Patient & record locked", "", "<Code>17</Code>");
  });
  try {
    Call("PatientReplicate", "q");
    FAIL() << "no fault";
  } catch (const StoreFaultError& e) {
    EXPECT_STREQ(e.what(), "Patient & record locked");
    EXPECT_EQ(e.faultcode, "soap:Server");
    EXPECT_EQ(e.detail, "<Code>17</Code>");
  }
}

TEST_F(StoreClientTest, FailingAnswersOverTheWire) {
  struct Case {
    const char* name;
    MockReply reply;
    std::string message_part;
  };
  // Each reply is served to one Login call, and its listed text must appear in the call error
  // message. The 404 case spells out the reason, the status and the URL.
  const Case cases[] = {
      {"404", RawReply(404, "Not Found", "text/html", "<html/>"), "Not Found (HTTP status 404) from " + store_.Url()},
      {"text/html", RawReply(200, "OK", "text/html", "<html/>"), "text/html"},
      {"wrong root", RawReply(200, "OK", "text/xml", "<Answer/>"), "not a SOAP 1.1 envelope"},
      {"two children neither Result nor Return", SoapWrapperReply("Login", "<A/><B/>"), "result element was expected"},
      {"empty wrapper", SoapWrapperReply("Login", ""), "result element was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.SetHandler([reply = c.reply](const RecordedRequest&) { return reply; });
    const std::string message = CallFailure("Login", "q");
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
}

TEST_F(StoreClientTest, AnswerCutOffHalfwayFailsTheCall) {
  store_.SetHandler([](const RecordedRequest& request) {
    MockReply reply = EchoReply(request);
    // The mock starts the echo reply and closes the connection partway through; the error message
    // must name the URL.
    reply.action = MockReply::Action::kCloseMidAnswer;
    return reply;
  });
  const std::string message = CallFailure("Login", "q");
  EXPECT_NE(message.find(store_.Url()), std::string::npos) << message;
}

TEST_F(StoreClientTest, StoreThatStopsAnsweringFailsAfterTheStallTimeOut) {
  // Shortened timeouts keep this stalled call to seconds, and the fixture's destructor restores
  // the defaults afterwards.
  SetStoreTimeoutsForTesting(StoreTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)});
  store_.SetHandler([](const RecordedRequest&) {
    MockReply reply;
    reply.action = MockReply::Action::kNeverAnswer;
    return reply;
  });
  const std::string message = CallFailure("Login", "q");
  // The stalled call is not retried: the mock saw exactly one request.
  EXPECT_EQ(store_.RequestCount(), 1u);
  EXPECT_NE(message.find("SOAPAction \"" + std::string(StoreNamespace) + "/Login\""), std::string::npos) << message;
}

TEST_F(StoreClientTest, ConnectionRefusedNamesUrlAndSoapAction) {
  // The port is taken from UnusedLoopbackPort, so the connection is refused, and the message must
  // give both the URL and the SOAPAction.
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/Storews/StoreSrv.asmx";
  try {
    BindStoreService(url)->Invoke("eBizPeek", "q");
    FAIL() << "call succeeded";
  } catch (const StoreCallError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("URL " + url), std::string::npos) << message;
    EXPECT_NE(message.find("SOAPAction \"" + std::string(StoreNamespace) + "/eBizPeek\""), std::string::npos) << message;
  }
}

TEST_F(StoreClientTest, BadSchemeFailsInTheBindingBeforeAnyTraffic) {
  const std::string port = std::to_string(store_.port());
  // An ftp URL, a URL without a scheme and a gopher URL all throw StoreBindError from
  // BindStoreService itself, before any connection is opened.
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/Storews/StoreSrv.asmx", "127.0.0.1:" + port,
                                  "gopher://127.0.0.1:" + port + "/"}) {
    EXPECT_THROW(BindStoreService(url), StoreBindError) << url;
  }
  EXPECT_EQ(store_.RequestCount(), 0u);
  EXPECT_EQ(store_.OpenConnections(), 0u);
}

TEST_F(StoreClientTest, SchemeLetterCaseDoesNotMatter) {
  // An upper-case HTTP scheme is accepted and the call succeeds.
  const std::string url = "HTTP://127.0.0.1:" + std::to_string(store_.port()) + "/Storews/StoreSrv.asmx";
  EXPECT_EQ(BindStoreService(url)->Invoke("Login", "q"), "q");
}

TEST_F(StoreClientTest, ClientsOnSeveralThreadsAtOnce) {
  // 8 threads times 20 calls gives 160 requests. Each argument is unique (thread 3, call 7 sends
  // n="3007"), so a reply delivered to the wrong caller would not match.
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kCallsEach; ++n) {
        const std::string argument = "<T n=\"" + std::to_string(t * 1000 + n) + "\"/>";
        try {
          // Operations cycle by n modulo the table size, so every thread uses several operations.
          if (BindStoreService(store_.Url())->Invoke(static_cast<std::size_t>(n) % kStoreOperations.size(), argument) !=
              argument) {
            ++wrong;
          }
        } catch (const std::exception&) {
          // Exceptions are counted rather than let out of the thread, where an uncaught one would
          // call std::terminate.
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(store_.RequestCount(), static_cast<std::size_t>(kThreads * kCallsEach));
}

// Stop must not wait for the client: a call held by a never-answering store
// and a connection that never sends a request are both cut.
TEST(MockStore, StopCutsHangingConnections) {
  MockStore store([](const RecordedRequest&) {
    MockReply reply;
    reply.action = MockReply::Action::kNeverAnswer;
    return reply;
  });
  // IdleConnection opens a connection that never sends a request.
  const IdleConnection idle(store.port());
  ASSERT_TRUE(idle.connected());

  std::atomic<bool> failed{false};
  // The caller thread stays blocked in Invoke until something cuts its connection.
  std::thread caller([&] {
    try {
      BindStoreService(store.Url())->Invoke("Login", "q");
    } catch (const StoreCallError&) {
      failed = true;
    }
  });
  // The test waits until the mock holds the request, so Stop cuts a call in flight rather than one
  // not yet sent.
  ASSERT_TRUE(store.WaitForRequests(1, std::chrono::seconds(30)));
  // Stop has to make the blocked call fail with a StoreCallError and leave no connection open, the
  // idle one included.
  store.Stop();
  caller.join();
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(store.OpenConnections(), 0u);
}

}  // namespace
