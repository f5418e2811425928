// ArgumentOf over libxml2.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "support/soap_replies.h"

namespace {

struct DocDeleter {
  // Lets unique_ptr free the parsed document with xmlFreeDoc on every return path.
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Skips text, comment and other non-element siblings; returns null when no element follows.
xmlNode* FirstElement(xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

std::string ArgumentOf(const RecordedRequest& request) {
  const std::unique_ptr<xmlDoc, DocDeleter> doc(
      xmlReadMemory(request.body.data(), static_cast<int>(request.body.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return {};
  xmlNode* node = xmlDocGetRootElement(doc.get());  // Envelope
  // Three steps down from Envelope, each to the first child element: Body, the operation, then the
  // argument. A missing level yields an empty string.
  for (int depth = 0; depth < 3 && node != nullptr; ++depth) node = FirstElement(node->children);
  if (node == nullptr) return {};
  // xmlNodeGetContent joins all text below the node; its buffer is copied, then freed with
  // xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
  xmlFree(content);
  return text;
}
