/*
 * Builds the SOAP 1.1 replies the mock store sends back. Replies made from a request take the
 * operation name from its SOAPAction header. They nest the payload as <OpResult> inside
 * <OpResponse> in StoreNamespace, inside one envelope. Faults skip that wrapper and carry status
 * 500. Only plain text passes through EscapeXml; wrapper and detail XML are inserted as given.
 */
#include "support/soap_replies.h"

#include "store/velstore2.h"

std::string OperationOf(const RecordedRequest& request) {
  std::string action = request.Header("SOAPAction");
  // Quotes are stripped only when both ends have one, so "\"urn:s/Put\"" becomes urn:s/Put and
  // then Put.
  if (action.size() >= 2 && action.front() == '"' && action.back() == '"') {
    action = action.substr(1, action.size() - 2);
  }
  const std::size_t slash = action.rfind('/');
  // With no slash the whole action is the operation, so Put stays Put.
  return slash == std::string::npos ? action : action.substr(slash + 1);
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  // This is only a lower bound; each entity adds several characters.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SoapEnvelope(std::string_view body_xml) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
  xml += body_xml;
  xml += "</soap:Body></soap:Envelope>";
  return xml;
}

// Status and reason keep MockReply's defaults; only the body is set.
MockReply SoapWrapperReply(std::string_view operation, std::string_view wrapper_xml) {
  std::string body = "<";
  body += operation;
  body += "Response xmlns=\"";
  body += StoreNamespace;
  body += "\">";
  body += wrapper_xml;
  body += "</";
  body += operation;
  body += "Response>";
  MockReply reply;
  reply.body = SoapEnvelope(body);
  return reply;
}

MockReply SoapResultReply(std::string_view operation, std::string_view result_text) {
  const std::string element = std::string(operation) + "Result";
  // For operation Get and text a<b this gives <GetResult>a&lt;b</GetResult>.
  return SoapWrapperReply(operation, "<" + element + ">" + EscapeXml(result_text) + "</" + element + ">");
}

MockReply EchoReply(const RecordedRequest& request) {
  return SoapResultReply(OperationOf(request), ArgumentOf(request));
}

MockReply EmptyResultReply(const RecordedRequest& request) {
  const std::string operation = OperationOf(request);
  return SoapWrapperReply(operation, "<" + operation + "Result/>");
}

MockReply SoapFaultReply(std::string_view faultcode, std::string_view faultstring,
                         std::string_view faultactor, std::string_view detail_xml) {
  std::string fault = "<soap:Fault><faultcode>" + EscapeXml(faultcode) + "</faultcode><faultstring>" +
                      EscapeXml(faultstring) + "</faultstring>";
  // Faultcode and faultstring are always written; faultactor is left out when empty, while
  // <detail> is always present, even with nothing in it.
  if (!faultactor.empty()) fault += "<faultactor>" + EscapeXml(faultactor) + "</faultactor>";
  fault += "<detail>";
  fault += detail_xml;
  fault += "</detail></soap:Fault>";
  MockReply reply;
  reply.status = 500;
  reply.reason = "Internal Server Error";
  reply.body = SoapEnvelope(fault);
  return reply;
}

// Of these builders only this one sets content_type.
MockReply RawReply(int status, std::string reason, std::string content_type, std::string body) {
  MockReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  return reply;
}
