// SOAP answers for the mock store, shaped as a wrapped document/literal
// store answers: <OpResponse xmlns=ns><OpResult>...</OpResult></OpResponse>
// inside a SOAP 1.1 envelope, and faults with HTTP status 500.
#ifndef VELSTORE_TESTS_SUPPORT_SOAP_REPLIES_H_
#define VELSTORE_TESTS_SUPPORT_SOAP_REPLIES_H_

#include <string>
#include <string_view>

#include "support/mock_store.h"

// The operation a request names in its SOAPAction: the text after the last
// "/", without the quotes.
std::string OperationOf(const RecordedRequest& request);

// The text of the argument element (the operation element's first child) of
// a request envelope; empty when there is none.
std::string ArgumentOf(const RecordedRequest& request);

// Text with &, <, > and " written as entities.
std::string EscapeXml(std::string_view text);

// A SOAP 1.1 envelope whose Body holds `body_xml` as it is.
std::string SoapEnvelope(std::string_view body_xml);

// A status-200 envelope with <OpResponse xmlns=StoreNamespace> holding
// `wrapper_xml` as it is.
MockReply SoapWrapperReply(std::string_view operation, std::string_view wrapper_xml);

// A status-200 answer whose <OpResult> holds `result_text` as escaped text.
MockReply SoapResultReply(std::string_view operation, std::string_view result_text);

// The mock's normal answer: the request's argument echoed as the result.
MockReply EchoReply(const RecordedRequest& request);

// An empty <OpResult/>.
MockReply EmptyResultReply(const RecordedRequest& request);

// A SOAP fault with HTTP status 500; `detail_xml` goes into <detail> as it is.
MockReply SoapFaultReply(std::string_view faultcode, std::string_view faultstring,
                         std::string_view faultactor = "", std::string_view detail_xml = "");

// Any status, content type and body.
MockReply RawReply(int status, std::string reason, std::string content_type, std::string body);

#endif  // VELSTORE_TESTS_SUPPORT_SOAP_REPLIES_H_
