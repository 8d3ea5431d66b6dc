/*
 * Parses XML bodies with libxml2 under a size limit and turns any failure into a platform::Error
 * that gives the reason, the line number and the first 40 characters of that line. A SAX hook
 * refuses any document type declaration: it records the line and stops the parser. runParser is
 * shared by its callers, who pass parser options, a ParseState that callbacks reach through the
 * context's _private pointer, and a setup function that can install more SAX handlers. An error
 * stored in the state wins over a doctype or well-formedness failure. parseUntrusted runs the
 * parser with no extra handlers, then strips whitespace-only text from the tree.
 */
#include "Xml.h"

#include "server/XmlParser.h"

#include "platform/Error.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <string>

namespace server {
namespace {

// A null string counts as blank. Only these four ASCII characters count as white space, so a node
// holding a non-breaking space is kept.
bool isWhitespace(const xmlChar* s) {
    for (; s && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return false;
    return true;
}

// White space between elements is never significant: text nodes that hold
// only white space go, wherever they are.
void dropBlankText(xmlNodePtr node) {
    for (xmlNodePtr child = node->children; child;) {
        // Taken before the child may be unlinked and freed, so the walk can go on.
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && isWhitespace(child->content)) {
            xmlUnlinkNode(child);
            const NodePtr unlinked(child); // out of the tree, it is ours to free
        } else if (child->type == XML_ELEMENT_NODE) {
            dropBlankText(child);
        }
        child = next;
    }
}

// Counts characters, not bytes: each step passes a lead byte and its 10xxxxxx continuation bytes,
// so the cut never splits a UTF-8 sequence. For example, "é" is two bytes but counts once.
std::string firstCharacters(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(s.substr(0, i));
}

[[noreturn]] void parseFailure(std::string_view body, std::string reason, int line) {
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    std::size_t start = 0;
    // Finds where line `line` starts, counting from 1. If the body has fewer lines, start becomes
    // npos and no text is quoted.
    for (int l = 1; l < line && start != std::string_view::npos; ++l) {
        start = body.find('\n', start);
        if (start != std::string_view::npos)
            ++start;
    }
    std::string text;
    if (start != std::string_view::npos && start <= body.size()) {
        // The quoted text stops at CR or LF, so CRLF bodies leave no stray '\r'.
        const std::size_t end = body.find_first_of("\r\n", start);
        text = firstCharacters(
            body.substr(start, end == std::string_view::npos ? end : end - start), 40);
    }
    throw platform::Error(reason + "\r\nLine: " + std::to_string(line) + "\r\n" + text);
}

void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    detail::ParseState& state = detail::stateOf(ctx);
    state.doctype = true;
    state.doctypeLine = xmlSAX2GetLineNumber(ctx);
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

} // namespace

DocPtr detail::runParser(std::string_view body, const SizeLimit& limit, int options,
                         ParseState& state, void (*setup)(xmlSAXHandler&)) {
    // Checked before the int cast below. For example: "Service description too large: 70000000
    // bytes (limit 67108864)".
    if (body.size() > limit.bytes)
        throw platform::Error(std::string(limit.what) + ": " + std::to_string(body.size()) +
                              " bytes (limit " + std::to_string(limit.bytes) + ")");
    const ParserPtr ctxt(xmlCreateMemoryParserCtxt(body.data(), static_cast<int>(body.size())));
    if (!ctxt)
        throw platform::Error("Invalid SOAP Response");
    ctxt->_private = &state;
    xmlCtxtUseOptions(ctxt.get(), options | XML_PARSE_NONET | XML_PARSE_NOCDATA |
                                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->sax->internalSubset = refuseDoctype;
    setup(*ctxt->sax);
    xmlParseDocument(ctxt.get());
    // Ownership of the tree moves to doc, so it is freed if any check below throws.
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (state.error)
        std::rethrow_exception(state.error);
    if (state.doctype)
        parseFailure(body, "A document type declaration is not allowed in a SOAP message",
                     state.doctypeLine);
    if (!ctxt->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        parseFailure(body, error && error->message ? error->message : "XML parse error",
                     error ? error->line : 1);
    }
    return doc;
}

DocPtr parseUntrusted(std::string_view body) {
    static constexpr detail::SizeLimit limit{kMaxDescriptionBytes, "Service description too large"};
    detail::ParseState state;
    DocPtr doc = detail::runParser(body, limit, 0, state, [](xmlSAXHandler&) {});
    // Only top-level elements are cleaned. Comments or processing instructions beside them are
    // skipped.
    if (doc && doc->children)
        for (xmlNodePtr n = doc->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE)
                dropBlankText(n);
    return doc;
}

} // namespace server
