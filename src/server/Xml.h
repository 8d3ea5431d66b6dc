#pragma once

// libxml2 as the rest of the server code meets it: handles that free
// themselves, the casts between its xmlChar text and ours, and the parser
// for documents that came from outside. The compact tree SOAP messages are
// read into is in XmlTree.h.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace server {

// One deleter for every libxml2 object the code owns.
struct XmlFree {
    void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
    void operator()(xmlNode* p) const { xmlFreeNode(p); }
    void operator()(xmlNs* p) const { xmlFreeNs(p); }
    void operator()(xmlBuffer* p) const { xmlBufferFree(p); }
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
    // Closing a save context also flushes what it holds into its output.
    void operator()(xmlSaveCtxt* p) const { xmlSaveClose(p); }
    // Strings libxml2 hands over (property values, built URIs).
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using DocPtr = std::unique_ptr<xmlDoc, XmlFree>;
using NodePtr = std::unique_ptr<xmlNode, XmlFree>;
using NsPtr = std::unique_ptr<xmlNs, XmlFree>;
using BufferPtr = std::unique_ptr<xmlBuffer, XmlFree>;
using ParserPtr = std::unique_ptr<xmlParserCtxt, XmlFree>;
using SavePtr = std::unique_ptr<xmlSaveCtxt, XmlFree>;
using XmlStringPtr = std::unique_ptr<xmlChar, XmlFree>;

// libxml2 keeps UTF-8 text as unsigned char; these only change the type.
inline const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}
inline const xmlChar* X(const std::string& s) {
    return X(s.c_str());
}
inline const char* C(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
// A copy of the text; none gives "".
inline std::string S(const xmlChar* s) {
    return s ? C(s) : "";
}

// Service descriptions larger than this are refused before parsing.
inline constexpr std::size_t kMaxDescriptionBytes = 64 * 1024 * 1024;

// Parses a service description that came from outside: no network, no
// document type declaration (so no external or expanding entities), bounded
// size and depth; white-space-only text is dropped. Raises platform::Error
// with the parser's reason, "Line: " and the start of the offending line.
DocPtr parseUntrusted(std::string_view body);

} // namespace server
