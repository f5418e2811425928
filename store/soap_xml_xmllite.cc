// The SOAP envelope on Windows. The request is written from a fixed
// template with its texts escaped, so that it is the same byte for byte as
// the other platforms' (XmlLite's writer places namespace declarations and
// empty-element tags differently). The response is read with XmlLite into a
// small tree, which is searched and, where a result holds elements, written
// out again: each copied element declares the namespaces it uses from its
// ancestors, as the other platforms do.
#include <objbase.h>
#include <windows.h>
#include <xmllite.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "store/soap_xml.h"
#include "store/store_errors.h"

namespace {

// ---- COM references ----

template <typename T>
class ComRef {
 public:
  // Holds one COM reference and releases it on destruction; copies are deleted, so it is released
  // once.
  ComRef() = default;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  // For creation functions that fill a pointer; it does not release a pointer already held, so it
  // is meant for an empty ComRef.
  T** out() { return &ptr_; }

 private:
  T* ptr_ = nullptr;
};

// ---- texts ----

std::string Utf8(const wchar_t* text, UINT length) {
  // A null or empty text gives an empty string; a text that cannot be converted throws instead of
  // coming back empty.
  if (text == nullptr || length == 0) return {};
  if (length > static_cast<UINT>(INT_MAX)) throw StoreCallError("A text of the store's response is too large");
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw StoreCallError("A text of the store's response cannot be converted to UTF-8");
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

// Character data as written: markup characters and CR as references.
void AppendEscapedText(std::string& out, std::string_view text) {
  // CR is written as a reference because XML line-end handling would turn a literal CR into LF on
  // the next read; ">" is escaped as well as "<" and "&".
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c; break;
    }
  }
}

// An attribute value as written between double quotes.
void AppendEscapedAttribute(std::string& out, std::string_view text) {
  // Tab, LF and CR become references because attribute-value normalisation would turn them into
  // spaces; single quotes stay as they are, since values are written between double quotes.
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c; break;
    }
  }
}

// Only ASCII letters are folded: "RESULT" equals "result", while other bytes, UTF-8 sequences
// included, must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ---- the response tree ----

struct NamespaceDeclaration {
  std::string prefix;  // empty for the default namespace
  std::string uri;
};

struct Attribute {
  std::string prefix;
  std::string local;
  std::string value;
};

// One node of the response tree: each child is owned by its parent's `children`, and `parent`
// points back, null only for the document node that ParseDocument returns.
struct Node {
  enum class Kind { kElement, kText, kCData, kComment, kInstruction };
  Kind kind = Kind::kElement;
  Node* parent = nullptr;
  // Elements.
  std::string prefix;
  std::string local;
  std::string ns;  // the namespace URI, empty for none
  // Attributes named xmlns or xmlns:p land here rather than in `attributes`, so writing can place
  // them first and FindInScope can search them.
  std::vector<NamespaceDeclaration> declarations;
  std::vector<Attribute> attributes;
  std::vector<std::unique_ptr<Node>> children;
  // Text, CDATA, comments; the target of an instruction is `local`.
  std::string value;

  bool IsElement() const { return kind == Kind::kElement; }
  std::string QualifiedName() const { return prefix.empty() ? local : prefix + ":" + local; }
};

// Calls one of the reader's text getters through a member pointer and copies its UTF-16 text into
// an owned UTF-8 string; a failed getter throws.
std::string CurrentText(IXmlReader* reader, HRESULT (STDMETHODCALLTYPE IXmlReader::*get)(LPCWSTR*, UINT*)) {
  const wchar_t* text = nullptr;
  UINT length = 0;
  if (FAILED((reader->*get)(&text, &length))) throw StoreCallError("Cannot read the store's response");
  return Utf8(text, length);
}

[[noreturn]] void ThrowNotWellFormed(IXmlReader* reader, HRESULT error) {
  UINT line = 0;
  UINT column = 0;
  reader->GetLineNumber(&line);
  reader->GetLinePosition(&column);
  char code[16];
  // The HRESULT as 0x and eight upper-case hex digits, next to the reader's line and column.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  throw StoreCallError(std::string("The store's response is not well-formed XML: error ") + code + " at line " +
                       std::to_string(line) + ", column " + std::to_string(column));
}

void ReadAttributes(IXmlReader* reader, Node& element) {
  // MoveToFirstAttribute and MoveToNextAttribute give S_FALSE when no attribute is left, ending
  // the loop; any failing HRESULT throws.
  HRESULT hr = reader->MoveToFirstAttribute();
  while (hr == S_OK) {
    Attribute attribute;
    attribute.prefix = CurrentText(reader, &IXmlReader::GetPrefix);
    attribute.local = CurrentText(reader, &IXmlReader::GetLocalName);
    attribute.value = CurrentText(reader, &IXmlReader::GetValue);
    // xmlns:p="u" becomes the declaration {p, u}, xmlns="u" becomes {"", u}, and every other
    // attribute is kept as it is.
    if (attribute.prefix == "xmlns") {
      element.declarations.push_back({attribute.local, attribute.value});
    } else if (attribute.prefix.empty() && attribute.local == "xmlns") {
      element.declarations.push_back({"", attribute.value});
    } else {
      element.attributes.push_back(std::move(attribute));
    }
    hr = reader->MoveToNextAttribute();
  }
  if (FAILED(hr)) ThrowNotWellFormed(reader, hr);
  reader->MoveToElement();
}

// ---- encodings ----

// The code page of an encoding name that XmlLite may not know itself; 0 for
// UTF-8, UTF-16 and names not listed here, which XmlLite handles (or
// rejects) on its own.
UINT CodePageOfEncoding(std::string name) {
  // Letter case is ignored: "ISO-8859-1" and "Latin1" both give 28591, while "UTF-8" is not listed
  // and gives 0.
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static const struct {
    const char* name;
    UINT code_page;
  } kEncodings[] = {
      {"iso-8859-1", 28591}, {"latin1", 28591},       {"iso-8859-2", 28592},   {"iso-8859-5", 28595},
      {"iso-8859-7", 28597}, {"iso-8859-9", 28599},   {"iso-8859-15", 28605},  {"windows-1250", 1250},
      {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},  {"windows-1254", 1254},
      {"us-ascii", 20127},   {"ascii", 20127},
  };
  for (const auto& encoding : kEncodings) {
    if (name == encoding.name) return encoding.code_page;
  }
  return 0;
}

// A body whose XML declaration names one of the 8-bit encodings above is
// converted to UTF-8 here, and its declaration says so; every other body is
// left to XmlLite as it is.
std::string NormaliseEncoding(std::string_view body) {
  // Only a body that begins exactly with "<?xml" has its declaration looked at; a byte-order mark
  // or leading space leaves the body as it is.
  if (body.substr(0, 5) != "<?xml") return std::string(body);
  const std::size_t end = body.find("?>");
  // "encoding" must lie inside the declaration, before "?>"; one found later, in the content,
  // leaves the body unchanged.
  const std::size_t key = body.find("encoding", 5);
  if (end == std::string_view::npos || key == std::string_view::npos || key > end) return std::string(body);
  const std::size_t open = body.find_first_of("\"'", key);
  if (open == std::string_view::npos || open > end) return std::string(body);
  // The value ends at the same quote mark that opened it, so both 'x' and "x" work.
  const std::size_t close = body.find(body[open], open + 1);
  if (close == std::string_view::npos || close > end) return std::string(body);
  const UINT code_page = CodePageOfEncoding(std::string(body.substr(open + 1, close - open - 1)));
  if (code_page == 0) return std::string(body);

  // Only what follows "?>" is converted; the declaration itself is kept byte for byte apart from
  // its encoding value.
  const std::string_view rest = body.substr(end + 2);
  if (rest.size() > static_cast<std::size_t>(INT_MAX)) throw StoreCallError("The store's response is too large");
  std::string converted;
  if (!rest.empty()) {
    const int length = static_cast<int>(rest.size());
    const int wide_size = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, rest.data(), length, nullptr, 0);
    if (wide_size <= 0) throw StoreCallError("The store's response is not well-formed XML: bytes outside its encoding");
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, rest.data(), length, wide.data(), wide_size);
    converted = Utf8(wide.data(), static_cast<UINT>(wide.size()));
  }
  // Example: '<?xml version="1.0" encoding="windows-1252"?><a/>' becomes '<?xml version="1.0"
  // encoding="UTF-8"?>' followed by the content converted from code page 1252 to UTF-8; the slice
  // from `close` keeps the closing quote through "?>".
  return std::string(body.substr(0, open + 1)) + "UTF-8" + std::string(body.substr(close, end + 2 - close)) + converted;
}

// Parses `body` into a tree under a document node; its element children are
// the root element.
std::unique_ptr<Node> ParseDocument(std::string_view original_body) {
  const std::string normalised = NormaliseEncoding(original_body);
  const std::string_view body = normalised;
  // IStream::Write takes a ULONG count.
  if (body.size() > static_cast<std::size_t>(ULONG_MAX)) throw StoreCallError("The store's response is too large");
  ComRef<IStream> stream;
  // TRUE lets the stream free its memory when released; failures of the stream are thrown as
  // allocation failures.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) throw std::bad_alloc();
  ULONG written = 0;
  if (!body.empty() &&
      (FAILED(stream->Write(body.data(), static_cast<ULONG>(body.size()), &written)) || written != body.size())) {
    throw std::bad_alloc();
  }
  const LARGE_INTEGER start{};
  // Writing left the position at the end, so it is moved back to the start for the reader.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);

  ComRef<IXmlReader> reader;
  if (FAILED(::CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr))) {
    throw StoreCallError("Cannot create the XML reader");
  }
  // No DTD is processed, so no entity can point outside the response.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  // Nesting deeper than 256 elements makes Read fail, which is then reported as not well-formed.
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, 256);
  if (FAILED(reader->SetInput(stream.get()))) throw StoreCallError("Cannot read the store's response");

  // The document node is a nameless element that only holds children; `current` is always the node
  // new ones are added to.
  auto document = std::make_unique<Node>();
  Node* current = document.get();
  bool has_root = false;
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr;
  while ((hr = reader->Read(&type)) == S_OK) {
    // Adds a child of the given kind under `current` and returns it; ownership stays with the
    // parent's `children`.
    auto add = [&current](Node::Kind kind, std::string value) {
      auto node = std::make_unique<Node>();
      node->kind = kind;
      node->parent = current;
      node->value = std::move(value);
      Node* added = node.get();
      current->children.push_back(std::move(node));
      return added;
    };
    switch (type) {
      case XmlNodeType_Element: {
        Node* element = add(Node::Kind::kElement, {});
        element->prefix = CurrentText(reader.get(), &IXmlReader::GetPrefix);
        element->local = CurrentText(reader.get(), &IXmlReader::GetLocalName);
        element->ns = CurrentText(reader.get(), &IXmlReader::GetNamespaceUri);
        // Asked before ReadAttributes moves the reader onto the attributes.
        const bool empty = reader->IsEmptyElement() != FALSE;
        ReadAttributes(reader.get(), *element);
        if (current == document.get()) has_root = true;
        // XmlLite reports no EndElement for an empty element such as "<a/>", so only elements with
        // content become `current`.
        if (!empty) current = element;
        break;
      }
      case XmlNodeType_EndElement:
        if (current->parent != nullptr) current = current->parent;
        break;
      case XmlNodeType_Text:
      case XmlNodeType_Whitespace:
        // Whitespace outside the root element, such as a line break after the declaration, is
        // dropped.
        if (current != document.get()) add(Node::Kind::kText, CurrentText(reader.get(), &IXmlReader::GetValue));
        break;
      case XmlNodeType_CDATA:
        add(Node::Kind::kCData, CurrentText(reader.get(), &IXmlReader::GetValue));
        break;
      case XmlNodeType_Comment:
        add(Node::Kind::kComment, CurrentText(reader.get(), &IXmlReader::GetValue));
        break;
      case XmlNodeType_ProcessingInstruction: {
        Node* instruction = add(Node::Kind::kInstruction, CurrentText(reader.get(), &IXmlReader::GetValue));
        instruction->local = CurrentText(reader.get(), &IXmlReader::GetLocalName);
        break;
      }
      default:
        break;
    }
  }
  // Read returns S_FALSE at the end of the input; only a failure code throws.
  if (FAILED(hr)) ThrowNotWellFormed(reader.get(), hr);
  // A body of only a declaration, comments or whitespace has no root element and fails here.
  if (!has_root) throw StoreCallError("The store's response is not well-formed XML: the document is empty");
  return document;
}

// ---- searching ----

Node* NextElementFrom(const std::vector<std::unique_ptr<Node>>& nodes, std::size_t from) {
  for (std::size_t i = from; i < nodes.size(); ++i) {
    if (nodes[i]->IsElement()) return nodes[i].get();
  }
  return nullptr;
}

std::vector<Node*> ElementChildren(const Node& parent) {
  std::vector<Node*> elements;
  for (const auto& child : parent.children) {
    if (child->IsElement()) elements.push_back(child.get());
  }
  return elements;
}

// Compares the local name and the resolved namespace URI, so the prefix is free: "soap:Envelope"
// and "SOAP-ENV:Envelope" both pass when bound to the SOAP 1.1 URI.
bool IsSoapElement(const Node& node, std::string_view name) {
  return node.local == name && node.ns == kSoapEnvelopeNamespace;
}

Node* ChildIgnoringCase(const Node& parent, std::string_view name) {
  for (Node* child : ElementChildren(parent)) {
    if (EqualsIgnoringCase(child->local, name)) return child;
  }
  return nullptr;
}

// ---- writing nodes out ----

// The namespace bound to `prefix` at `node` in the response, or absent.
const NamespaceDeclaration* FindInScope(const Node* node, const std::string& prefix) {
  // Walks up from `node`, so the nearest declaration wins: an inner xmlns:a overrides one on an
  // ancestor; the empty prefix finds the default namespace.
  for (; node != nullptr; node = node->parent) {
    for (const NamespaceDeclaration& declaration : node->declarations) {
      if (declaration.prefix == prefix) return &declaration;
    }
  }
  return nullptr;
}

// One element of a copy: what it declares, and its place in the copy.
struct CopyScope {
  // `parent` is the enclosing copied element's scope, null at the copy's root; `declarations`
  // points at that element's list, which can grow while the copy is made.
  const CopyScope* parent = nullptr;
  std::vector<NamespaceDeclaration>* declarations = nullptr;
};

bool DeclaredInCopy(const CopyScope* scope, const std::string& prefix) {
  for (; scope != nullptr; scope = scope->parent) {
    for (const NamespaceDeclaration& declaration : *scope->declarations) {
      if (declaration.prefix == prefix) return true;
    }
  }
  return false;
}

// The copy of one element: its declarations may grow beyond the original's, and `children` lines
// up index by index with the node's children.
struct CopiedElement {
  const Node* node = nullptr;
  std::vector<NamespaceDeclaration> declarations;
  std::vector<std::unique_ptr<CopiedElement>> children;  // null for non-elements
};

// A prefix the copied node uses but that the copy does not declare is
// declared on the copy's root, bound as in the response.
void Reconcile(const Node& original, const std::string& prefix, const CopyScope* scope,
               std::vector<NamespaceDeclaration>& root_declarations) {
  // Nothing is added when the copy already declares the prefix or the response binds it nowhere.
  if (DeclaredInCopy(scope, prefix)) return;
  // A declaration added to the root is reached through every scope chain, so a second use of the
  // same prefix finds it and is not declared twice.
  if (const NamespaceDeclaration* found = FindInScope(&original, prefix)) root_declarations.push_back(*found);
}

// Example: in '<r xmlns:a="u"><Result><a:x/></Result></r>', copying a:x finds "a" undeclared in
// the copy, takes xmlns:a="u" from r, and the copy is written as '<a:x xmlns:a="u"/>'.
std::unique_ptr<CopiedElement> CopyElement(const Node& node, const CopyScope* parent_scope,
                                           std::vector<NamespaceDeclaration>* root_declarations) {
  auto copy = std::make_unique<CopiedElement>();
  copy->node = &node;
  copy->declarations = node.declarations;
  // The top call gets null and becomes the root itself; deeper calls add missing declarations to
  // that root's list.
  std::vector<NamespaceDeclaration>& root = root_declarations != nullptr ? *root_declarations : copy->declarations;
  const CopyScope scope{parent_scope, &copy->declarations};
  // An unprefixed element in a namespace looks up the default namespace under the empty prefix;
  // one with neither prefix nor namespace needs nothing.
  if (!node.ns.empty() || !node.prefix.empty()) Reconcile(node, node.prefix, &scope, root);
  for (const Attribute& attribute : node.attributes) {
    // The "xml" prefix is bound without a declaration, and unprefixed attributes belong to no
    // namespace, so neither needs one.
    if (!attribute.prefix.empty() && attribute.prefix != "xml") Reconcile(node, attribute.prefix, &scope, root);
  }
  for (const auto& child : node.children) {
    // A null stands for each non-element child, so the copy's children stay index-aligned with the
    // node's for WriteNode.
    copy->children.push_back(child->IsElement() ? CopyElement(*child, &scope, &root) : nullptr);
  }
  return copy;
}

// `copy` is read only for elements and may be null for other kinds; for an element it must come
// from CopyElement for the same node.
void WriteNode(std::string& out, const Node& node, const CopiedElement* copy) {
  switch (node.kind) {
    case Node::Kind::kText:
      AppendEscapedText(out, node.value);
      return;
    case Node::Kind::kCData:
      // CDATA, comment and instruction text is written as read, without escaping.
      out += "<![CDATA[" + node.value + "]]>";
      return;
    case Node::Kind::kComment:
      out += "<!--" + node.value + "-->";
      return;
    case Node::Kind::kInstruction:
      out += "<?" + node.local + (node.value.empty() ? "" : " " + node.value) + "?>";
      return;
    case Node::Kind::kElement:
      break;
  }
  const std::string name = node.QualifiedName();
  out += "<" + name;
  // Declarations are written before the other attributes, in the order stored on the copy.
  for (const NamespaceDeclaration& declaration : copy->declarations) {
    out += declaration.prefix.empty() ? " xmlns=\"" : " xmlns:" + declaration.prefix + "=\"";
    AppendEscapedAttribute(out, declaration.uri);
    out += "\"";
  }
  for (const Attribute& attribute : node.attributes) {
    out += " " + (attribute.prefix.empty() ? attribute.local : attribute.prefix + ":" + attribute.local) + "=\"";
    AppendEscapedAttribute(out, attribute.value);
    out += "\"";
  }
  // An element read as "<a></a>" has no children and is written as "<a/>".
  if (node.children.empty()) {
    out += "/>";
    return;
  }
  out += ">";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    WriteNode(out, *node.children[i], copy->children[i].get());
  }
  out += "</" + name + ">";
}

// The XML of one node, standing on its own.
std::string NodeXml(const Node& node) {
  std::string out;
  if (!node.IsElement()) {
    WriteNode(out, node, nullptr);
    return out;
  }
  // A fresh copy for each call, so each written element declares on itself every namespace its
  // subtree borrows from outside it.
  const std::unique_ptr<CopiedElement> copy = CopyElement(node, nullptr, nullptr);
  WriteNode(out, node, copy.get());
  return out;
}

// The text of an element: its text and CDATA, comments and instructions
// left out.
void AppendText(std::string& out, const Node& node) {
  for (const auto& child : node.children) {
    if (child->kind == Node::Kind::kText || child->kind == Node::Kind::kCData) out += child->value;
    if (child->IsElement()) AppendText(out, *child);
  }
}

// Plain text of an element, or the XML of its child nodes in document order
// when it holds elements.
std::string ContentOf(const Node* element) {
  if (element == nullptr) return {};
  std::string out;
  // Example: "<Result>a<!--c-->b</Result>" gives "ab"; with any element child, every child, text
  // and comments included, is written out as XML.
  if (ElementChildren(*element).empty()) {
    AppendText(out, *element);
    return out;
  }
  for (const auto& child : element->children) out += NodeXml(*child);
  return out;
}

std::string ElementName(const Node& element) {
  std::string name = "\"" + element.local + "\"";
  if (!element.ns.empty()) name += " in namespace \"" + element.ns + "\"";
  return name;
}

[[noreturn]] void ThrowFault(const Node& fault) {
  throw StoreFaultError(ContentOf(ChildIgnoringCase(fault, "faultstring")),
                        ContentOf(ChildIgnoringCase(fault, "faultcode")),
                        ContentOf(ChildIgnoringCase(fault, "faultactor")),
                        ContentOf(ChildIgnoringCase(fault, "detail")));
}

Node* ResultElement(const Node& wrapper) {
  const std::vector<Node*> elements = ElementChildren(wrapper);
  // A lone element child is the result whatever its name; among several, the first named Result or
  // Return, letter case ignored.
  if (elements.size() == 1) return elements.front();
  for (Node* child : elements) {
    if (EqualsIgnoringCase(child->local, "Result") || EqualsIgnoringCase(child->local, "Return")) return child;
  }
  return nullptr;
}

}  // namespace

void InitSoapXml() {}

std::string BuildSoapEnvelope(std::string_view ns, std::string_view operation, std::string_view parameter,
                              std::string_view argument) {
  // The operation and parameter names are inserted as given; only the namespace URIs and the
  // argument are escaped.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
  AppendEscapedAttribute(xml, kSoapEnvelopeNamespace);
  xml += "\" xmlns:xsd=\"";
  AppendEscapedAttribute(xml, kXmlSchemaNamespace);
  xml += "\" xmlns:xsi=\"";
  AppendEscapedAttribute(xml, kXmlSchemaInstanceNamespace);
  xml += "\"><SOAP-ENV:Body><";
  xml += operation;
  xml += " xmlns=\"";
  AppendEscapedAttribute(xml, ns);
  xml += "\"><";
  xml += parameter;
  // An empty argument gives an empty-element tag for the parameter.
  if (argument.empty()) {
    xml += "/>";
  } else {
    xml += ">";
    AppendEscapedText(xml, argument);
    xml += "</";
    xml += parameter;
    xml += ">";
  }
  xml += "</";
  xml += operation;
  xml += "></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  return xml;
}

std::string ReadSoapResult(std::string_view body) {
  const std::unique_ptr<Node> document = ParseDocument(body);
  // The first element child of the document node is the root; comments or instructions before it
  // are skipped.
  const Node* root = NextElementFrom(document->children, 0);
  if (root == nullptr || !IsSoapElement(*root, "Envelope")) {
    throw StoreCallError("The store's response is not a SOAP 1.1 envelope: its root element is " +
                         (root == nullptr ? std::string("missing") : ElementName(*root)));
  }
  const Node* soap_body = nullptr;
  // The first SOAP Body among the root's element children; a Header before it is skipped.
  for (Node* child : ElementChildren(*root)) {
    if (IsSoapElement(*child, "Body")) {
      soap_body = child;
      break;
    }
  }
  if (soap_body == nullptr) throw StoreCallError("The store's response has no SOAP Body");

  const std::vector<Node*> in_body = ElementChildren(*soap_body);
  if (in_body.empty()) throw StoreCallError("The store's response has an empty SOAP Body");
  const Node& wrapper = *in_body.front();
  // Matched by local name only, in any namespace.
  if (wrapper.local == "Fault") ThrowFault(wrapper);

  const Node* result = ResultElement(wrapper);
  if (result == nullptr) {
    throw StoreCallError("A result element was expected in the store's response: " + NodeXml(wrapper));
  }
  return ContentOf(result);
}
