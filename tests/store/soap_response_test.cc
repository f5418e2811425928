// The request envelope and the reading of responses, without a network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/soap_response.h"
#include "store/soap_xml.h"
#include "store/store_errors.h"
#include "store/velstore2.h"
#include "support/soap_replies.h"
#include "support/test_environment.h"

namespace {

// This registers the store environment for the whole test binary. gtest takes ownership of the
// released pointer, and the constant exists only so the call runs at static initialisation.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// The URL only appears in error messages, because InterpretStoreResponse is given the reply and
// opens no connection.
const std::string kUrl = "http://127.0.0.1:1/Storews/StoreSrv.asmx";

// This is the exact request text: the XML declaration, a SOAP 1.1 envelope declaring xsd and xsi,
// and the operation element in the store namespace. That element holds one parameter element,
// whose content is the already-escaped argument, and the text ends with a newline.
std::string ExpectedEnvelope(const std::string& operation, const std::string& parameter,
                             const std::string& escaped_argument) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body><" + operation + " xmlns=\"" + std::string(StoreNamespace) + "\"><" + parameter + ">" +
         escaped_argument + "</" + parameter + "></" + operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// The argument goes out as escaped text, not as embedded XML. <, > and & become entities while
// double quotes stay, so a&b turns into a&amp;b.
TEST(SoapEnvelope, WrappedDocumentLiteralWithTheArgumentAsText) {
  EXPECT_EQ(BuildSoapEnvelope(StoreNamespace, "Login", "xmlLogin", "T"), ExpectedEnvelope("Login", "xmlLogin", "T"));
  EXPECT_EQ(BuildSoapEnvelope(StoreNamespace, "GetMySubscriptions", "strAddResultSubscriptionXML",
                              "<Login user=\"a&b\">x > y</Login>"),
            ExpectedEnvelope("GetMySubscriptions", "strAddResultSubscriptionXML",
                             "&lt;Login user=\"a&amp;b\"&gt;x &gt; y&lt;/Login&gt;"));
}

// Bytes above 0x7F pass through untouched; only the markup characters are escaped.
TEST(SoapEnvelope, NonAsciiTextStaysUtf8) {
  const std::string argument = "<Name>M\xC3\xBCller \xE2\x82\xAC</Name>";
  EXPECT_EQ(BuildSoapEnvelope(StoreNamespace, "FindPatient", "xmlFindPatient", argument),
            ExpectedEnvelope("FindPatient", "xmlFindPatient", "&lt;Name&gt;M\xC3\xBCller \xE2\x82\xAC&lt;/Name&gt;"));
}

// An empty argument produces a self-closing parameter element rather than an open and close pair,
// so the test searches for that fragment.
TEST(SoapEnvelope, EmptyArgumentGivesAnEmptyParameterElement) {
  const std::string envelope = BuildSoapEnvelope(StoreNamespace, "Logout", "LogoutXML", "");
  EXPECT_NE(envelope.find("<Logout xmlns=\"" + std::string(StoreNamespace) + "\"><LogoutXML/></Logout>"),
            std::string::npos)
      << envelope;
}

// Response assembles a reply from status, reason phrase, content type and body; Ok is the usual
// 200 text/xml reply.
HttpResponse Response(long status, std::string reason, std::string content_type, std::string body) {
  return HttpResponse{status, std::move(reason), std::move(content_type), std::move(body)};
}

HttpResponse Ok(std::string body) { return Response(200, "OK", "text/xml; charset=utf-8", std::move(body)); }

// Wrapped takes the given XML as the children of a Login response wrapper and keeps only the body
// of the mock reply.
HttpResponse Wrapped(const std::string& wrapper_xml) {
  return Ok(SoapWrapperReply("Login", wrapper_xml).body);
}

struct ResultCase {
  const char* name;
  HttpResponse response;
  std::string result;
};

TEST(InterpretStoreResponse, ResultElementAndItsText) {
  const std::string ns = std::string(StoreNamespace);
  // A single child of the wrapper is the result whatever its name. Among several children, the one
  // named Result or Return is chosen regardless of letter case. Escaped text is unescaped by one
  // level, so a &amp;amp; b gives a &amp; b. CDATA comes back raw, and child elements come back as
  // XML, each declaring the store namespace.
  const ResultCase cases[] = {
      {"only child, any name", Wrapped("<Whatever>answer</Whatever>"), "answer"},
      {"escaped XML is unescaped", Wrapped("<LoginResult>&lt;Session id=&quot;7&quot;&gt;a &amp;amp; b&lt;/Session&gt;</LoginResult>"),
       "<Session id=\"7\">a &amp; b</Session>"},
      {"CDATA", Wrapped("<LoginResult><![CDATA[<raw> & ]]></LoginResult>"), "<raw> & "},
      {"child elements become their XML", Wrapped("<LoginResult><Patient id=\"1\"><Name>A &amp; B</Name></Patient>\n<More/></LoginResult>"),
       "<Patient xmlns=\"" + ns + "\" id=\"1\"><Name>A &amp; B</Name></Patient>\n<More xmlns=\"" + ns + "\"/>"},
      {"several children: the one named Result", Wrapped("<Status>0</Status><RESULT>r</RESULT><Return>x</Return>"), "r"},
      {"several children: the one named Return", Wrapped("<Status>0</Status><return>x</return>"), "x"},
      {"empty result element", Wrapped("<LoginResult/>"), ""},
      {"whitespace between elements is no child", Wrapped("\n  <LoginResult>v</LoginResult>\n"), "v"},
      {"status 500 without a fault is read", Response(500, "Internal Server Error", "text/xml", SoapResultReply("Login", "ok").body), "ok"},
      {"a content type with parameters is not text/html itself",
       Response(200, "OK", "text/html; charset=utf-8", SoapResultReply("Login", "ok").body), "ok"},
      {"a header element is ignored",
       Ok("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><h/></s:Header>"
          "<s:Body><LoginResponse><LoginResult>h</LoginResult></LoginResponse></s:Body></s:Envelope>"),
       "h"},
      {"another encoding is converted to UTF-8",
       Ok("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<s:Body><R><LoginResult>M\xFCller</LoginResult></R></s:Body></s:Envelope>"),
       "M\xC3\xBCller"},
  };
  // SCOPED_TRACE adds the row's name to any failure, so a failing expectation in the loop still
  // identifies its case.
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InterpretStoreResponse(c.response, kUrl), c.result);
  }
}

// A case passes only if every listed part appears in the StoreCallError message.
struct FailureCase {
  const char* name;
  HttpResponse response;
  std::vector<std::string> message_parts;
};

TEST(InterpretStoreResponse, FailuresInRuleOrder) {
  const std::string envelope_ok = SoapResultReply("Login", "ok").body;
  // The 302 and 503 rows carry a valid envelope, and so does the text/html row with status 200, so
  // status and content type fail the call whatever the body holds. Status 500 passes the status
  // check, but TEXT/Plain still fails on content type. The result-element failures quote the
  // wrapper's XML.
  const FailureCase cases[] = {
      {"404 names text, code and URL", Response(404, "Not Found", "text/html", "<html/>"), {"Not Found", "404", kUrl}},
      {"302 is not followed", Response(302, "Found", "text/xml", envelope_ok), {"Found", "302", kUrl}},
      {"503 with an envelope still fails", Response(503, "Service Unavailable", "text/xml", envelope_ok),
       {"Service Unavailable", "503"}},
      {"text/html", Response(200, "OK", "text/html", envelope_ok), {"text/html"}},
      {"TEXT/PLAIN in any case", Response(500, "Internal Server Error", "TEXT/Plain", "oops"), {"TEXT/Plain"}},
      {"not XML", Ok("this is not XML"), {"not well-formed"}},
      {"empty body", Ok(""), {"not well-formed"}},
      {"wrong root", Ok("<html><body>hello</body></html>"), {"not a SOAP 1.1 envelope", "\"html\""}},
      {"SOAP 1.2 envelope", Ok("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><R><X>1</X></R></e:Body></e:Envelope>"),
       {"not a SOAP 1.1 envelope", "http://www.w3.org/2003/05/soap-envelope"}},
      {"no Body", Ok("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"), {"no SOAP Body"}},
      {"empty Body", Ok(SoapEnvelope("")), {"empty SOAP Body"}},
      {"empty wrapper", Wrapped(""), {"result element was expected", "<LoginResponse"}},
      {"two children neither Result nor Return", Wrapped("<A>1</A><B>2</B>"),
       {"result element was expected", "<LoginResponse xmlns=\"" + std::string(StoreNamespace) + "\"><A>1</A><B>2</B></LoginResponse>"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both a returned result and a StoreFaultError count as failures. The fault handler comes
    // first, so a fault is never taken for the call error caught after it.
    try {
      const std::string result = InterpretStoreResponse(c.response, kUrl);
      ADD_FAILURE() << "no failure, result: " << result;
    } catch (const StoreFaultError& e) {
      ADD_FAILURE() << "unexpected fault: " << e.what();
    } catch (const StoreCallError& e) {
      for (const std::string& part : c.message_parts) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what() << "\nlacks: " << part;
      }
    }
  }
}

TEST(InterpretStoreResponse, FaultCarriesFaultstringAndItsParts) {
  // A fault sent with status 500 raises StoreFaultError. Its faultstring, unescaped, becomes
  // what(), while faultcode, faultactor and the inner XML of detail are kept as separate fields.
  const MockReply fault = SoapFaultReply("soap:Server", "Patient & record <locked>", "urn:store",
                                         "<Reason code=\"42\">busy</Reason>");
  try {
    InterpretStoreResponse(Response(500, "Internal Server Error", "text/xml; charset=utf-8", fault.body), kUrl);
    FAIL() << "no fault";
  } catch (const StoreFaultError& e) {
    EXPECT_STREQ(e.what(), "Patient & record <locked>");
    EXPECT_EQ(e.faultcode, "soap:Server");
    EXPECT_EQ(e.faultactor, "urn:store");
    EXPECT_EQ(e.detail, "<Reason code=\"42\">busy</Reason>");
  }
}

TEST(InterpretStoreResponse, FaultPartsAreFoundWhateverTheirLetterCase) {
  // Fault children are found whatever their letter case, and a missing faultactor leaves that
  // field empty.
  const std::string body = SoapEnvelope(
      "<soap:Fault><FaultCode>Client</FaultCode><FAULTSTRING>bad request</FAULTSTRING>"
      "<Detail>plain detail</Detail></soap:Fault>");
  try {
    InterpretStoreResponse(Ok(body), kUrl);
    FAIL() << "no fault";
  } catch (const StoreFaultError& e) {
    EXPECT_STREQ(e.what(), "bad request");
    EXPECT_EQ(e.faultcode, "Client");
    EXPECT_EQ(e.faultactor, "");
    EXPECT_EQ(e.detail, "plain detail");
  }
}

// A hostile response may declare entities that point at local files; they
// are never read.
TEST(InterpretStoreResponse, ExternalEntitiesAreNotLoaded) {
  // The process id in the file name keeps concurrent runs from sharing the file.
  const std::filesystem::path secret =
      std::filesystem::temp_directory_path() / ("velstore_secret_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(secret) << "TOP-SECRET-CONTENT";
  // The DOCTYPE declares an external entity naming that file, and the result element refers to it.
  const std::string body =
      "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">]>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><R><LoginResult>&leak;</LoginResult></R>"
      "</s:Body></s:Envelope>";
  std::string outcome;
  // A result and a call error are both acceptable outcomes; the check is only that the file's text
  // appears in neither.
  try {
    outcome = InterpretStoreResponse(Ok(body), kUrl);
  } catch (const StoreCallError& e) {
    outcome = e.what();
  }
  std::filesystem::remove(secret);
  EXPECT_EQ(outcome.find("TOP-SECRET"), std::string::npos) << outcome;
}

}  // namespace
