// The operation table, the function-list mapping, the binding and the
// time-out hook; none of these tests sends any traffic.
#include "store/velstore2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/TextUtils.h"
#include "common/function_list.h"
#include "store/store_timeouts.h"
#include "support/test_environment.h"

namespace {

// Registers the store test environment for this binary; gtest owns the released object.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StoreTestEnvironment>().release());

// One row of the contract: an operation name and its SOAP parameter name, which several operations
// share, for example the four replicate operations all using "xmlReplicate".
struct ExpectedOperation {
  const char* name;
  const char* parameter;
};

// The store's contract, written out independently of the code under test.
constexpr ExpectedOperation kContract[] = {
    {"Login", "xmlLogin"},
    {"Logout", "LogoutXML"},
    {"FindPatient", "xmlFindPatient"},
    {"PatientReplicate", "xmlReplicate"},
    {"ExtendedPatientReplicate", "xmlReplicate"},
    {"FindResult", "xmlFindResult"},
    {"ResultReplicate", "xmlReplicate"},
    {"FindDocument", "xmlFindDocument"},
    {"DocumentReplicate", "xmlReplicate"},
    {"FindHealthCareProfessionalID", "xmlHCPCode"},
    {"FindOrganisationID", "xmlOrganisationCode"},
    {"eBizCount", "streBizCountXML"},
    {"eBizPeek", "streBizPeekXML"},
    {"eBizDelete", "streBizDeleteXML"},
    {"InterfaceStatus", "strInterfaceStatusXML"},
    {"MergePatient", "strMergePatientXML"},
    {"UnmergePatient", "strUnmergePatientXML"},
    {"FindMerge", "strFindMergeXML"},
    {"SubscribeToStore", "strSubscribeXML"},
    {"UnSubscribeToStore", "strUnSubscribeXML"},
    {"AddPatientSubscription", "strAddPatientSubscriptionXML"},
    {"AmendPatientSubscription", "strAddPatientSubscriptionXML"},
    {"AddResultSubscription", "strAddResultSubscriptionXML"},
    {"AmendResultSubscription", "strAddResultSubscriptionXML"},
    {"GetMySubscriptions", "strAddResultSubscriptionXML"},
    {"DeleteSubscription", "strDeleteSubscriptionXML"},
    {"GetTimeoutValue", "TimeoutXML"},
};

// The size is asserted first so the loop never reads past the 27 contract rows; order is checked
// as well because FindStoreOperation and StoreOperationForFunction return table indexes.
TEST(StoreOperations, TableMatchesTheContractInDeclaredOrder) {
  ASSERT_EQ(kStoreOperations.size(), std::size(kContract));
  for (std::size_t i = 0; i < kStoreOperations.size(); ++i) {
    SCOPED_TRACE(kContract[i].name);
    EXPECT_EQ(kStoreOperations[i].name, kContract[i].name);
    EXPECT_EQ(kStoreOperations[i].parameter, kContract[i].parameter);
  }
}

// Lookup is exact and case-sensitive: each contract name gives its own index, while "EBizCount",
// "UnsubscribeToStore" and "login" differ only in case and fail like "". The worker accepts
// "login" through the function list, not through this lookup.
TEST(StoreOperations, NamesAreFoundExactlyAndOnlyExactly) {
  for (std::size_t i = 0; i < std::size(kContract); ++i) {
    EXPECT_EQ(FindStoreOperation(kContract[i].name), i) << kContract[i].name;
  }
  EXPECT_FALSE(FindStoreOperation("EBizCount"));
  EXPECT_FALSE(FindStoreOperation("UnsubscribeToStore"));
  EXPECT_FALSE(FindStoreOperation("login"));
  EXPECT_FALSE(FindStoreOperation(""));
}

// Index 0 is Login and index 11 is eBizCount in the contract order above.
TEST(StoreOperations, SoapActionIsTheNamespaceSlashTheOperation) {
  EXPECT_EQ(SoapActionFor(kStoreOperations[0]), std::string(StoreNamespace) + "/Login");
  EXPECT_EQ(SoapActionFor(kStoreOperations[11]), std::string(StoreNamespace) + "/eBizCount");
}

// Each function list position selects the operation of the same name;
// FindDocument and DocumentReplicate are never selected.
TEST(StoreOperations, FunctionListPositionsSelectTheOperationOfTheirName) {
  // 25 names: the 27 contract operations in the same order, leaving out FindDocument and
  // DocumentReplicate; position 25 is therefore one past the end.
  const char* const by_position[] = {
      "Login", "Logout", "FindPatient", "PatientReplicate", "ExtendedPatientReplicate",
      "FindResult", "ResultReplicate", "FindHealthCareProfessionalID", "FindOrganisationID",
      "eBizCount", "eBizPeek", "eBizDelete", "InterfaceStatus", "MergePatient", "UnmergePatient",
      "FindMerge", "SubscribeToStore", "UnSubscribeToStore", "AddPatientSubscription",
      "AmendPatientSubscription", "AddResultSubscription", "AmendResultSubscription",
      "GetMySubscriptions", "DeleteSubscription", "GetTimeoutValue",
  };
  const std::vector<std::string> list = BuildFunctionList();
  ASSERT_EQ(list.size(), std::size(by_position));
  for (std::size_t position = 0; position < list.size(); ++position) {
    const std::optional<std::size_t> operation = StoreOperationForFunction(position);
    ASSERT_TRUE(operation) << position;
    EXPECT_EQ(kStoreOperations[*operation].name, by_position[position]) << position;
    // Each function list entry is "Name=..." and its name must equal the operation chosen for that
    // position, so list and table agree entry by entry.
    EXPECT_EQ(TextBefore(list[position], "="), by_position[position]);
  }
  EXPECT_FALSE(StoreOperationForFunction(25));
}

// An empty URL falls back to DefaultStoreURL, and a host is still parsed from it.
TEST(BindStoreService, EmptyUrlBindsTheDefaultEndpoint) {
  const std::shared_ptr<StoreSrvSoap> store = BindStoreService("");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Endpoint().url, DefaultStoreURL);
  EXPECT_FALSE(store->Endpoint().host.empty());
}

// The endpoint keeps the URL as given, lowercases the scheme ("HTTP" gives "http"), uses 80 or 443
// when no port is written, "/" when the path is empty, and keeps a query in the path.
TEST(BindStoreService, UrlIsTakenApart) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"http://store.example/Storews/StoreSrv.asmx", "http", "store.example", 80, "/Storews/StoreSrv.asmx"},
      {"https://store.example:8443/Storews/StoreSrv.asmx?x=1", "https", "store.example", 8443,
       "/Storews/StoreSrv.asmx?x=1"},
      {"HTTP://10.1.2.3:8080/s", "http", "10.1.2.3", 8080, "/s"},
      {"https://store.example", "https", "store.example", 443, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpEndpoint endpoint = BindStoreService(c.url)->Endpoint();
    EXPECT_EQ(endpoint.url, c.url);
    EXPECT_EQ(endpoint.scheme, c.scheme);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.path, c.path);
  }
}

// Anything not beginning with an http or https scheme fails, including leading blanks, a bare
// host, a Windows path and mailto; the message quotes the URL exactly, which is the text the
// worker's 1008 description carries.
TEST(BindStoreService, OtherSchemesFailQuotingTheUrl) {
  for (const char* url : {"ftp://store.example/x", "file:///etc/passwd", "C:\\Store\\StoreSrv.asmx",
                          "store.example", "store.example:80/Storews", "   ", " http://store.example/",
                          "mailto:store@example.org"}) {
    SCOPED_TRACE(url);
    try {
      BindStoreService(url);
      ADD_FAILURE() << "bound";
    } catch (const StoreBindError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(url) + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("only the HTTP and HTTPS schemes are supported"), std::string::npos)
          << e.what();
    }
  }
}

// These begin with a supported scheme but have no host, a blank inside the host, or an unclosed
// IPv6 bracket; they still raise StoreBindError.
TEST(BindStoreService, UnusableHttpUrlFailsInTheBinding) {
  for (const char* url : {"http://", "http://store example/x", "https://[::1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(BindStoreService(url), StoreBindError);
  }
}

// Two bindings to the same URL give distinct shared_ptr objects, so no client is reused between
// calls.
TEST(BindStoreService, EveryBindingIsANewClient) {
  EXPECT_NE(BindStoreService("http://store.example/a"), BindStoreService("http://store.example/a"));
}

TEST(StoreTimeouts, DefaultsAreSixtySecondsToConnectAndThirtyWithoutProgress) {
  const StoreTimeouts defaults;
  EXPECT_EQ(defaults.connect, std::chrono::seconds(60));
  EXPECT_EQ(defaults.stall, std::chrono::seconds(30));
}

// The text is "connect,stall" in milliseconds, both above zero: "1500,250" gives 1.5 s and 250 ms.
// A missing part, zero, a negative, non-digits, a third field, a leading blank or a value too
// large for the count all give nothing.
TEST(StoreTimeouts, TestHookTextIsTwoPositiveMillisecondCounts) {
  const std::optional<StoreTimeouts> parsed = ParseStoreTimeouts("1500,250");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->connect, std::chrono::milliseconds(1500));
  EXPECT_EQ(parsed->stall, std::chrono::milliseconds(250));
  for (const char* bad : {"", "1500", "1500,", ",250", "0,250", "1500,-1", "15x,250", "1500,250,1", " 1500,250",
                          "99999999999999999999,1"}) {
    EXPECT_FALSE(ParseStoreTimeouts(bad)) << bad;
  }
}

}  // namespace
