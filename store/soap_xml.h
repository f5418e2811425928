// The XML side of a store call: the SOAP 1.1 request envelope and the
// reading of the response envelope. Texts are UTF-8.
//
// Implementations: soap_xml_libxml2.cc (libxml2).
#ifndef VELSTORE_STORE_SOAP_XML_H_
#define VELSTORE_STORE_SOAP_XML_H_

#include <string>
#include <string_view>

inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXmlSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Once per process, on the main thread before any other thread exists.
void InitSoapXml();

// The request document, wrapped document/literal with no header element:
//   <SOAP-ENV:Envelope xmlns:SOAP-ENV=.. xmlns:xsd=.. xmlns:xsi=..>
//    <SOAP-ENV:Body><operation xmlns="ns"><parameter>argument</parameter>
// The argument is character data: its markup is escaped.
std::string BuildSoapEnvelope(std::string_view ns, std::string_view operation,
                              std::string_view parameter, std::string_view argument);

// The result of a response envelope: the text of the result element, or the
// XML of its child nodes when it holds elements. Throws StoreFaultError for a
// Fault and StoreCallError when the body is not XML, its root is not a
// SOAP 1.1 Envelope, or no result element can be told. The body is parsed
// without network access, without loading DTDs and without substituting
// entities.
std::string ReadSoapResult(std::string_view body);

#endif  // VELSTORE_STORE_SOAP_XML_H_
