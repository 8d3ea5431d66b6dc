/*
 * Loads a SOAP service description from a local file or an http/https address, finds the service,
 * port and binding a call should use, and posts each call's request over the HttpConnection it
 * keeps. The main document is parsed at the first need and kept in documents_. Each wsdl:import it
 * holds is queued in pendingImports_ and loaded only when findBinding has searched everything
 * loaded so far without a usable match. call resolves the binding, takes the operation's
 * soapAction (or a default) and the port's soap:address, records what it found in facts_, then
 * posts. setWSDLLocation and reset drop the loaded documents, so the next call reads them again.
 */
#include "ServidorOffLine.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <libxml/parser.h>
#include <libxml/uri.h>

#include <fstream>
#include <sstream>

namespace server {
namespace {

constexpr const char* kWsdl = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kSoapBinding = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kHttpBinding = "http://schemas.xmlsoap.org/wsdl/http/";

std::string attr(xmlNodePtr n, const char* name) {
    return S(XmlStringPtr(xmlGetNoNsProp(n, X(name))).get());
}

// True only for an element whose namespace URI and local name both match. The prefix the document
// uses does not matter, so "wsdl:service" and "w:service" bound to the same URI both match. A null
// node gives false.
bool is(xmlNodePtr n, const char* ns, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && S(n->ns->href) == ns && S(n->name) == local;
}

// Looks at direct children only, in document order. A null parent yields an empty list, which lets
// callers pass a binding that was not found.
std::vector<xmlNodePtr> children(xmlNodePtr n, const char* ns, const char* local) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
        if (is(c, ns, local))
            out.push_back(c);
    return out;
}

// Uses the root of the node's own document, so a name in an imported document resolves against
// that document's target namespace, not the main one.
std::string targetNamespace(xmlNodePtr node) {
    return attr(xmlDocGetRootElement(node->doc), "targetNamespace");
}

// A QName attribute resolved against the declarations in scope at `node`:
// an unprefixed name belongs to the description's target namespace.
std::pair<std::string, std::string> qname(xmlNodePtr node, const std::string& value) {
    // Example: "tns:MyBinding" with tns bound to urn:x gives {urn:x, MyBinding}, and "MyBinding"
    // gives {target namespace, MyBinding}. A prefix with no declaration in scope gives an empty
    // namespace URI.
    const auto colon = value.find(':');
    if (colon == std::string::npos)
        return {targetNamespace(node), value};
    xmlNsPtr ns = xmlSearchNs(node->doc, node, X(value.substr(0, colon)));
    return {ns ? S(ns->href) : "", value.substr(colon + 1)};
}

} // namespace

ServidorOffLine::ServidorOffLine() {
    // The parser's globals are set up here, on the owner's thread, before a
    // worker thread parses the first description.
    xmlInitParser();
}

void ServidorOffLine::setWSDLLocation(const std::string& location) {
    // A new, non-empty location closes an open connection, so the next call connects afresh. An
    // empty location leaves the connection as it is.
    if (!endpoint_.empty() && !location.empty()) {
        endpoint_.clear();
        connection_.close();
    }
    location_ = location;
    // The parsed documents, queued imports and facts are all dropped, so loadDescription reads
    // from the new location at the next call.
    documents_.clear();
    pendingImports_.clear();
    facts_ = {};
    Service.clear();
    Port.clear();
}

void ServidorOffLine::reset() {
    // Unlike setWSDLLocation, this keeps Service, Port, the location and facts_, so the next call
    // reloads the same description and picks the same port.
    endpoint_.clear();
    connection_.close();
    documents_.clear();
    pendingImports_.clear();
}

IServidorOffLine& ServidorOffLine::GetIServidorOffLine() {
    // The fallback action is the interface namespace plus "#". call replaces it whenever a binding
    // is found.
    action_ = std::string(kInterfaceNamespace) + "#";
    return interface_;
}

xmlDocPtr ServidorOffLine::loadDocument(const std::string& location) {
    try {
        // The location is trimmed, and its scheme is tested without regard to case. Anything that
        // is not http or https is opened as a local path.
        const std::string where = platform::trim(location);
        std::string content;
        if (platform::startsWithNoCase(where, "http://") ||
            platform::startsWithNoCase(where, "https://")) {
            // Remote descriptions are fetched with the same settings as calls: proxy, credentials,
            // time-outs, login prompt and cancel flag.
            content = httpGet(where, http);
        } else {
            std::ifstream in(where, std::ios::binary);
            if (!in) {
                facts_.failure = DescriptionFailure::Unreadable;
                throw platform::Error("Unable to open file \"" + where + "\"");
            }
            std::ostringstream s;
            s << in.rdbuf();
            content = s.str();
        }
        // An empty file or body is reported as Empty instead of being handed to the parser.
        if (content.empty()) {
            facts_.failure = DescriptionFailure::Empty;
            throw platform::Error("Empty document");
        }
        // The inner catch only tags the failure as Invalid and keeps the parser's words. It then
        // rethrows, so the outer catch still wraps the message.
        try {
            documents_.push_back(parseUntrusted(content));
        } catch (const platform::Error& e) {
            facts_.failure = DescriptionFailure::Invalid;
            facts_.problem = e.what();
            throw;
        }
        // Imported descriptions load when a lookup reaches them.
        for (xmlNodePtr imp :
             children(xmlDocGetRootElement(documents_.back().get()), kWsdl, "import")) {
            const std::string rel = attr(imp, "location");
            const XmlStringPtr full(xmlBuildURI(X(rel), X(where)));
            pendingImports_.push_back(full ? S(full.get()) : rel);
        }
        return documents_.back().get();
    } catch (const platform::Error& e) {
        throw platform::Error("Unable to load WSDL File/Location: " + location + ".  Error [" +
                              e.what() + "]");
    }
}

void ServidorOffLine::loadDescription() {
    // Loads only while nothing is held. facts_ start fresh here, and loaded is set only after the
    // main document parsed. A failure before parsing leaves documents_ empty, so the next call
    // tries again.
    if (documents_.empty()) {
        facts_ = {};
        loadDocument(location_);
        facts_.loaded = true;
    }
}

bool ServidorOffLine::loadNextImport() {
    // Imports load first in, first out, one per call. false means the queue is empty.
    if (pendingImports_.empty())
        return false;
    const std::string next = pendingImports_.front();
    pendingImports_.erase(pendingImports_.begin());
    loadDocument(next);
    return true;
}

ServidorOffLine::Binding ServidorOffLine::findBinding(bool choose) {
    loadDescription();
    // Each pass searches every loaded document. When the service, the port or its binding is not
    // found, one more import is loaded and the search repeats. Once no import remains, an empty
    // Binding comes back.
    for (;;) {
        std::vector<xmlNodePtr> services;
        for (const auto& doc : documents_)
            for (xmlNodePtr s : children(xmlDocGetRootElement(doc.get()), kWsdl, "service"))
                services.push_back(s);
        // With choose, an empty Service is filled in only when exactly one service is known so
        // far. With two or more it stays empty and no service matches.
        if (choose && Service.empty() && services.size() == 1)
            Service = attr(services[0], "name");
        xmlNodePtr service = nullptr;
        // When several services share the name, the last one wins.
        for (xmlNodePtr s : services)
            if (attr(s, "name") == Service)
                service = s;
        if (service) {
            // SOAP ports: those whose binding is not an HTTP GET/POST binding.
            std::vector<std::pair<xmlNodePtr, xmlNodePtr>> ports;
            for (xmlNodePtr p : children(service, kWsdl, "port")) {
                const auto [ns, local] = qname(p, attr(p, "binding"));
                xmlNodePtr binding = nullptr;
                for (const auto& doc : documents_) {
                    xmlNodePtr root = xmlDocGetRootElement(doc.get());
                    // The binding is matched on target namespace and local name across all loaded
                    // documents, and the last match wins. A binding in an import not yet loaded
                    // leaves binding null.
                    if (attr(root, "targetNamespace") != ns)
                        continue;
                    for (xmlNodePtr b : children(root, kWsdl, "binding"))
                        if (attr(b, "name") == local)
                            binding = b;
                }
                bool httpBinding = false;
                // A port is left out only when its binding carries an http:binding with a verb. A
                // port whose binding was not found still counts as SOAP.
                for (xmlNodePtr h : children(binding, kHttpBinding, "binding"))
                    httpBinding = httpBinding || !attr(h, "verb").empty();
                if (!httpBinding)
                    ports.push_back({p, binding});
            }
            // Port is chosen automatically only when the service has exactly one SOAP port.
            if (choose && Port.empty() && ports.size() == 1)
                Port = attr(ports[0].first, "name");
            // A port whose binding is unresolved is accepted only once no imports remain. This
            // gives a binding declared in an unloaded import the chance to load first.
            for (const auto& [p, b] : ports)
                if (attr(p, "name") == Port && (b || pendingImports_.empty()))
                    return {p, b};
        }
        if (!loadNextImport())
            return {};
    }
}

xmlNodePtr ServidorOffLine::bindingOperation(xmlNodePtr binding, const std::string& name) const {
    // Returns the first binding operation with that name. A null binding gives no children, so the
    // result is null.
    for (xmlNodePtr op : children(binding, kWsdl, "operation"))
        if (attr(op, "name") == name)
            return op;
    return nullptr;
}

std::string ServidorOffLine::operationNamespace(const Operation& op) {
    // Uses the namespace of the soap:body in the operation's input when one is given. Otherwise,
    // including when no binding is found, it falls back to the interface namespace.
    const Binding b = findBinding(true);
    if (xmlNodePtr operation = bindingOperation(b.binding, op.name))
        for (xmlNodePtr input : children(operation, kWsdl, "input"))
            for (xmlNodePtr body : children(input, kSoapBinding, "body")) {
                const std::string ns = attr(body, "namespace");
                if (!ns.empty())
                    return ns;
            }
    return std::string(kInterfaceNamespace);
}

std::string ServidorOffLine::call(const Operation& op, const std::string& request) {
    // The binding is resolved on every call, but the documents stay cached, so only the first call
    // after a reset or a new location reads them.
    const Binding b = findBinding(true);
    if (b.binding) {
        std::string action;
        if (xmlNodePtr operation = bindingOperation(b.binding, op.name))
            for (xmlNodePtr soapOp : children(operation, kSoapBinding, "operation"))
                action = attr(soapOp, "soapAction");
        action_ = action.empty() ? defaultSoapAction(op.name) : action;
    }
    std::string url;
    // When a port lists several soap:address elements, the last one wins.
    for (xmlNodePtr address : children(b.port, kSoapBinding, "address"))
        url = attr(address, "location");
    // The facts are recorded before the checks below, so the diagnosis sees them even when the
    // endpoint is refused.
    facts_.bindingFound = b.binding != nullptr;
    facts_.service = Service;
    facts_.port = Port;
    facts_.address = b.port ? url : "";
    facts_.operations = static_cast<int>(children(b.binding, kWsdl, "operation").size());
    if (!b.port || url.empty()) {
        facts_.failure = DescriptionFailure::EndpointMissing;
        throw platform::Error("Unable to retrieve the URL endpoint for Service/Port '" + Service +
                              "'/'" + Port + "' from WSDL '" + location_ + "'");
    }
    if (!platform::startsWithNoCase(url, "http://") &&
        !platform::startsWithNoCase(url, "https://")) {
        facts_.failure = DescriptionFailure::EndpointNotHttp;
        throw platform::Error("Invalid url '" + url +
                              "' - only supports 'http' and 'https' schemes");
    }
    // endpoint_ is recorded before posting, so setWSDLLocation knows a connection may be open.
    endpoint_ = url;
    return connection_.post(url, action_, request, http);
}

} // namespace server
