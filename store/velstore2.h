// The store's SOAP 1.1 interface StoreSrvSoap (service StoreSrv) and the
// binding that yields a client for an endpoint URL.
//
// Every operation takes one UTF-8 text (an XML document held as text) and
// returns one UTF-8 text, the store's answer. A call is one synchronous SOAP
// exchange on the caller's thread, without retries. A client is used by one
// thread at a time; clients are independent of each other.
//
// The process entry must call InitStoreClientLibraries once, on the main
// thread, before any other thread exists.
#ifndef VELSTORE_STORE_VELSTORE2_H_
#define VELSTORE_STORE_VELSTORE2_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/http_transport.h"
#include "store/store_errors.h"

// Fixed when the system is built (CMake cache variables
// VELSTORE_STORE_NAMESPACE and VELSTORE_DEFAULT_STORE_URL).
extern const std::string_view StoreNamespace;  // of the operation elements and SOAPActions
extern const std::string_view DefaultStoreURL;  // bound when the caller gives no URL

// Sent as the User-Agent of every call.
inline constexpr std::string_view kStoreUserAgent = "velstoresvc/1.0";

// One operation of StoreSrvSoap: its name and the name of the element that
// carries its argument. Both are case-sensitive on the wire.
struct StoreOperation {
  std::string_view name;
  std::string_view parameter;
};

// The operations in the order StoreSrvSoap declares them. Parameter names
// are shared where the store shares them.
inline constexpr std::array<StoreOperation, 27> kStoreOperations = {{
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
}};

// Index in kStoreOperations of the operation with exactly this name.
std::optional<std::size_t> FindStoreOperation(std::string_view name);

// Index in kStoreOperations of the operation that the entry at `position`
// of the built-in function list names; absent outside the list.
std::optional<std::size_t> StoreOperationForFunction(std::size_t position);

// StoreNamespace + "/" + the operation's name.
std::string SoapActionFor(const StoreOperation& operation);

class StoreSrvSoap {
 public:
  virtual ~StoreSrvSoap() = default;

  // The URL the client is bound to, taken apart.
  virtual const HttpEndpoint& Endpoint() const = 0;

  // Calls operation `index` of kStoreOperations with `argument` and returns
  // the result text, which may be empty. Throws StoreCallError (a
  // StoreFaultError for a SOAP fault) when the call fails, and
  // std::out_of_range for an index outside the table.
  virtual std::string Invoke(std::size_t index, const std::string& argument) = 0;

  // The same by operation name, which must match exactly; an unknown name
  // throws StoreCallError without any traffic.
  std::string Invoke(std::string_view operation, const std::string& argument);
};

// A new client bound to `url`, or to DefaultStoreURL when `url` is empty.
// Throws StoreBindError, before any traffic, when the URL's scheme is not
// http or https or the URL cannot be taken apart.
std::shared_ptr<StoreSrvSoap> BindStoreService(const std::string& url);

// Initialises libcurl and libxml2 and reads the time-out test hook
// VELSTORE_STORE_TIMEOUTS_MS (store_timeouts.h). Once per process, on the
// main thread, before any other thread exists. Throws when a library cannot
// be initialised or the hook is malformed.
void InitStoreClientLibraries();

#endif  // VELSTORE_STORE_VELSTORE2_H_
