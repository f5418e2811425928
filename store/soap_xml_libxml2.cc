// The SOAP envelope over libxml2: the request is built as a tree and
// serialised; the response is parsed into a tree and searched.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <new>

#include "store/soap_xml.h"
#include "store/store_errors.h"

namespace {

// Deleters for std::unique_ptr, so each libxml2 object is freed on every exit from a function,
// thrown exceptions included.
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct NodeDeleter {
  void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
struct ParserDeleter {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
struct BufferDeleter {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct XmlCharDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;

const xmlChar* Xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Every null from a libxml2 constructor is taken as an allocation failure and thrown as
// std::bad_alloc.
template <typename T>
T* Made(T* made) {
  if (made == nullptr) throw std::bad_alloc();
  return made;
}

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// libxml2 takes lengths as int, so texts over INT_MAX bytes fail before they reach it.
int CheckedLength(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw StoreCallError("The text is too large for the XML library");
  }
  return static_cast<int>(text.size());
}

// ---- reading ----

xmlNode* ElementFrom(xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}
xmlNode* FirstElement(xmlNode* parent) { return ElementFrom(parent->children); }
xmlNode* NextElement(xmlNode* element) { return ElementFrom(element->next); }

// Compares the local name only, whatever its namespace; "Fault" in the Body is matched this way.
bool NameIs(const xmlNode* node, const char* name) { return xmlStrEqual(node->name, Xml(name)) != 0; }
bool NameIsIgnoringCase(const xmlNode* node, const char* name) {
  return xmlStrcasecmp(node->name, Xml(name)) == 0;
}
bool IsSoapElement(const xmlNode* node, const char* name) {
  return NameIs(node, name) && node->ns != nullptr &&
         Text(node->ns->href) == kSoapEnvelopeNamespace;
}

// The first element child whose local name matches, letter case ignored, so "FaultString" matches
// "faultstring"; null when none does.
xmlNode* ChildIgnoringCase(xmlNode* parent, const char* name) {
  for (xmlNode* child = FirstElement(parent); child != nullptr; child = NextElement(child)) {
    if (NameIsIgnoringCase(child, name)) return child;
  }
  return nullptr;
}

// The XML of one node. It is copied out of its document first, so that
// namespace declarations made on its ancestors are declared on the copy and
// the text stands on its own.
std::string NodeXml(xmlDoc* scratch, xmlNode* node) {
  // xmlDocCopyNode with 1 copies the whole subtree for `scratch`; the copy is not linked into that
  // document's tree, so the unique_ptr frees it.
  const std::unique_ptr<xmlNode, NodeDeleter> copy(Made(xmlDocCopyNode(node, scratch, 1)));
  const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(Made(xmlBufferCreate()));
  // Level 0 and format 0: no indentation or line breaks are added to the dump.
  if (xmlNodeDump(buffer.get(), scratch, copy.get(), 0, 0) < 0) {
    throw StoreCallError("Cannot write out an element of the store's response");
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

bool HasElementChild(xmlNode* node) { return FirstElement(node) != nullptr; }

// Plain text of an element, or the XML of its child nodes in document order
// when it holds elements.
std::string ContentOf(xmlNode* element) {
  if (element == nullptr) return {};
  // xmlNodeGetContent joins the text of all descendants; a null result becomes an empty string.
  if (!HasElementChild(element)) {
    const XmlText content(xmlNodeGetContent(element));
    return Text(content.get());
  }
  const Doc scratch(Made(xmlNewDoc(Xml("1.0"))));
  std::string xml;
  // All children are written, not only elements, so text and comments between elements stay: "<a/>
  // <b/>" keeps its space.
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    xml += NodeXml(scratch.get(), child);
  }
  return xml;
}

std::string ElementName(const xmlNode* element) {
  std::string name = "\"" + Text(element->name) + "\"";
  if (element->ns != nullptr) name += " in namespace \"" + Text(element->ns->href) + "\"";
  return name;
}

// A missing faultstring, faultcode, faultactor or detail child gives an empty string, since
// ContentOf takes null.
[[noreturn]] void ThrowFault(xmlNode* fault) {
  throw StoreFaultError(ContentOf(ChildIgnoringCase(fault, "faultstring")),
                        ContentOf(ChildIgnoringCase(fault, "faultcode")),
                        ContentOf(ChildIgnoringCase(fault, "faultactor")),
                        ContentOf(ChildIgnoringCase(fault, "detail")));
}

xmlNode* ResultElement(xmlNode* wrapper) {
  xmlNode* first = FirstElement(wrapper);
  // A lone element child is the result whatever its name, such as "GetResult" alone in
  // "GetResponse"; among several, the first named Result or Return, case ignored, is taken, so
  // "GetResult" beside siblings is not found.
  if (first != nullptr && NextElement(first) == nullptr) return first;
  for (xmlNode* child = first; child != nullptr; child = NextElement(child)) {
    if (NameIsIgnoringCase(child, "Result") || NameIsIgnoringCase(child, "Return")) return child;
  }
  return nullptr;
}

}  // namespace

void InitSoapXml() { xmlInitParser(); }

std::string BuildSoapEnvelope(std::string_view ns, std::string_view operation,
                              std::string_view parameter, std::string_view argument) {
  // Copied into std::string so each name can be passed as a null-terminated string.
  const std::string ns_text(ns), operation_name(operation), parameter_name(parameter);
  const int argument_length = CheckedLength(argument);

  const Doc doc(Made(xmlNewDoc(Xml("1.0"))));
  xmlNode* envelope = Made(xmlNewDocNode(doc.get(), nullptr, Xml("Envelope"), nullptr));
  xmlDocSetRootElement(doc.get(), envelope);
  xmlNs* soap = Made(xmlNewNs(envelope, Xml(kSoapEnvelopeNamespace.data()), Xml("SOAP-ENV")));
  xmlSetNs(envelope, soap);
  Made(xmlNewNs(envelope, Xml(kXmlSchemaNamespace.data()), Xml("xsd")));
  Made(xmlNewNs(envelope, Xml(kXmlSchemaInstanceNamespace.data()), Xml("xsi")));

  xmlNode* body = Made(xmlNewChild(envelope, soap, Xml("Body"), nullptr));
  xmlNode* call = Made(xmlNewChild(body, nullptr, Xml(operation_name.c_str()), nullptr));
  // A default namespace, with no prefix, declared on the operation element; the parameter below
  // uses the same xmlNs, so it is in that namespace without a second declaration.
  xmlNs* store = Made(xmlNewNs(call, Xml(ns_text.c_str()), nullptr));
  xmlSetNs(call, store);
  xmlNode* argument_element = Made(xmlNewChild(call, store, Xml(parameter_name.c_str()), nullptr));
  // An empty argument leaves the element without children, which the writer puts out as an
  // empty-element tag.
  if (argument_length > 0) {
    // A text node: the writer escapes whatever markup the argument holds.
    xmlNode* text = Made(xmlNewDocTextLen(doc.get(), Xml(argument.data()), argument_length));
    xmlAddChild(argument_element, text);
  }

  xmlChar* raw = nullptr;
  int size = 0;
  // Format 0 adds no indentation; the function returns nothing, so failure is judged from `raw`
  // and `size` afterwards.
  xmlDocDumpFormatMemoryEnc(doc.get(), &raw, &size, "UTF-8", 0);
  const XmlText serialised(raw);
  if (serialised == nullptr || size < 0) throw StoreCallError("Cannot write the SOAP request");
  return std::string(reinterpret_cast<const char*>(serialised.get()), static_cast<std::size_t>(size));
}

std::string ReadSoapResult(std::string_view body) {
  const int length = CheckedLength(body);
  // A parser context of its own, so that the error of a failed parse can be read from it
  // afterwards.
  const std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(Made(xmlNewParserCtxt()));
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_DTDATTR: nothing
  // outside the response is ever read.
  const Doc doc(xmlCtxtReadMemory(parser.get(), body.data(), length, nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* error = xmlCtxtGetLastError(parser.get());
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    throw StoreCallError("The store's response is not well-formed XML: " + reason);
  }

  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !IsSoapElement(root, "Envelope")) {
    throw StoreCallError("The store's response is not a SOAP 1.1 envelope: its root element is " +
                         (root == nullptr ? std::string("missing") : ElementName(root)));
  }
  // The first Body among the envelope's element children is taken; a Header or anything else
  // before it is skipped.
  xmlNode* soap_body = FirstElement(root);
  while (soap_body != nullptr && !IsSoapElement(soap_body, "Body")) soap_body = NextElement(soap_body);
  if (soap_body == nullptr) throw StoreCallError("The store's response has no SOAP Body");

  // Only the first element child of the Body counts, as the wrapper or as a Fault.
  xmlNode* wrapper = FirstElement(soap_body);
  if (wrapper == nullptr) throw StoreCallError("The store's response has an empty SOAP Body");
  if (NameIs(wrapper, "Fault")) ThrowFault(wrapper);

  xmlNode* result = ResultElement(wrapper);
  if (result == nullptr) {
    // A scratch document only for writing the wrapper into the error text.
    const Doc scratch(Made(xmlNewDoc(Xml("1.0"))));
    throw StoreCallError("A result element was expected in the store's response: " +
                         NodeXml(scratch.get(), wrapper));
  }
  return ContentOf(result);
}
