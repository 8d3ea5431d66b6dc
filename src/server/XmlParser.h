#pragma once

// The parser run shared by parseUntrusted (Xml.cpp) and parseTree
// (XmlBuilder.cpp); not for use outside src/server.

#include "server/Xml.h"

#include <cstddef>
#include <exception>
#include <string_view>

namespace server::detail {

// The largest document a parse accepts, and what a larger one is called
// in the error ("<what>: N bytes (limit M)").
struct SizeLimit {
    std::size_t bytes;
    const char* what;
};

// What the callbacks of one parse share; reached through the context's
// _private.
struct ParseState {
    bool doctype = false;
    int doctypeLine = 0;
    std::exception_ptr error; // raised inside a callback, rethrown after parsing
    void* builder = nullptr;
};

inline ParseState& stateOf(void* ctx) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Runs libxml2's parser over the body with the given options (`setup`
// changes the handler's callbacks); returns the document the handler built,
// if any. Any document type declaration stops the parser at its first
// callback, before anything it declares is read. Raises platform::Error for
// a body over the limit, a failure kept in the state, a document type
// declaration or a document that is not well formed, in that order.
DocPtr runParser(std::string_view body, const SizeLimit& limit, int options, ParseState& state,
                 void (*setup)(xmlSAXHandler&));

} // namespace server::detail
