// The lookups of XmlTree: navigation, names, texts, attributes, the id
// index and the copy written back as XML (layout and invariants in
// XmlTree.h; parseTree fills the tree in XmlBuilder.cpp).

#include "XmlTree.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace server {

XmlTree::XmlTree() = default;
XmlTree::XmlTree(XmlTree&&) noexcept = default;
XmlTree& XmlTree::operator=(XmlTree&&) noexcept = default;
XmlTree::~XmlTree() = default;

XmlTree::Type XmlTree::type(Id n) const {
    return node(n).type();
}

XmlTree::Id XmlTree::root() const {
    // Node 0 is the document, and its first child may be a comment or instruction, so the loop
    // skips siblings until it finds an element. An empty tree gives 0.
    Id n = count_ ? node(0).first : 0;
    while (n && type(n) != Type::Element)
        n = nextSibling(n);
    return n;
}

XmlTree::Id XmlTree::firstChild(Id n) const {
    // With inline text, first holds a text offset rather than a child Id, so 0 is returned.
    return node(n).inlineText() ? 0 : node(n).first;
}

XmlTree::Id XmlTree::nextSibling(Id n) const {
    const Node& nd = node(n);
    if (nd.nextFollows())
        return n + 1;
    // With neither flag the node is a last child. next_.at throws std::out_of_range if NE is set
    // but no entry exists.
    return nd.nextElsewhere() ? next_.at(n) : 0;
}

XmlTree::Id XmlTree::firstElementChild(Id n) const {
    const Id c = firstChild(n);
    // The first child is tested on its own because nextElementSibling always steps past the node
    // it is given.
    return c && type(c) != Type::Element ? nextElementSibling(c) : c;
}

XmlTree::Id XmlTree::nextElementSibling(Id n) const {
    do
        n = nextSibling(n);
    while (n && type(n) != Type::Element);
    return n;
}

bool XmlTree::hasChildNodes(Id n) const {
    // Inline text counts as a child here even though firstChild returns 0 for it.
    return node(n).inlineText() || node(n).first;
}

std::optional<std::string_view> XmlTree::onlyText(Id element) const {
    // Once another child has followed the text, it became a child node and this gives no value.
    if (!node(element).inlineText())
        return std::nullopt;
    return text(element);
}

std::string_view XmlTree::localName(Id element) const {
    return C(names_[node(element).name()].local);
}

std::string_view XmlTree::namespaceUri(Id element) const {
    const xmlChar* uri = names_[node(element).name()].uri;
    return uri ? C(uri) : "";
}

std::string_view XmlTree::text(Id n) const {
    // The view is built from a char pointer, so its length runs to the NUL that ends each stored
    // text.
    return text_.data() + node(n).first;
}

bool XmlTree::hasAttributes(Id element) const {
    return node(element).hasAttributes();
}

std::size_t XmlTree::attributeCount(Id element) const {
    const auto [begin, end] = attributeRange(element);
    return end - begin;
}

std::pair<std::size_t, std::size_t> XmlTree::attributeRange(Id element) const {
    if (!hasAttributes(element))
        return {0, 0};
    // Entries are sorted by element, so searching for (element, 0) finds its entry. Its range ends
    // where the next entry starts, or at the end of attributes_; for example, with starts
    // {(3,0),(7,2)} and five attributes, element 3 gets [0,2) and element 7 gets [2,5).
    const auto it = std::lower_bound(attributeStarts_.begin(), attributeStarts_.end(),
                                     std::make_pair(element, std::uint32_t{0}));
    const std::size_t end =
        it + 1 == attributeStarts_.end() ? attributes_.size() : (it + 1)->second;
    return {it->second, end};
}

std::optional<std::string_view> XmlTree::attribute(Id element, std::string_view name,
                                                   const char* ns) const {
    const auto [begin, end] = attributeRange(element);
    for (std::size_t i = begin; i < end; ++i) {
        const Attribute& a = attributes_[i];
        // Entries without a local name are namespace declarations.
        if (!a.local || C(a.local) != name)
            continue;
        // Without ns, only attributes with no namespace URI match; values are offset and length
        // because they carry no NUL.
        if (ns ? a.uri && std::strcmp(C(a.uri), ns) == 0 : !a.uri)
            return std::string_view(text_.data() + a.offset, a.length);
    }
    return std::nullopt;
}

XmlTree::Id XmlTree::byReference(const std::string& href) const {
    const auto it = ids_.find(href);
    // The key includes the leading '#', so href must carry it too.
    return it == ids_.end() ? 0 : it->second;
}

namespace {

// Namespaces that only lend their prefix to a copy being written; they
// outlive the copy, which points at them without owning them.
class Prefixes {
public:
    // One xmlNs per distinct prefix is kept in map_, so repeated prefixes share it; a null prefix
    // means no namespace.
    xmlNsPtr operator()(const xmlChar* prefix) {
        if (!prefix)
            return nullptr;
        NsPtr& ns = map_[C(prefix)];
        if (!ns) {
            // Built by hand: xmlNewNs refuses the "xml" prefix.
            ns.reset(static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs))));
            std::memset(ns.get(), 0, sizeof(xmlNs));
            ns->type = XML_LOCAL_NAMESPACE;
            ns->prefix = xmlStrdup(prefix);
        }
        return ns.get();
    }

private:
    std::map<std::string, NsPtr> map_;
};

} // namespace

// The recursive copy rebuilds the subtree as libxml2 nodes in doc_, then xmlNodeDump writes it
// out.
std::string XmlTree::xml(Id id) const {
    Prefixes prefixes;
    xmlDocPtr doc = doc_.get();
    const auto copy = [&](const auto& self, Id n) -> NodePtr {
        const Node& nd = node(n);
        switch (nd.type()) {
        case Type::Text:
            return NodePtr(xmlNewDocText(doc, X(text_.data() + nd.first)));
        case Type::Comment:
            return NodePtr(xmlNewDocComment(doc, X(text_.data() + nd.first)));
        case Type::Instruction: {
            const char* target = text_.data() + nd.first;
            const char* data = target + std::strlen(target) + 1;
            return NodePtr(xmlNewDocPI(doc, X(target), nd.hasData() ? X(data) : nullptr));
        }
        case Type::Document:
            // The document node has no copy, so xml gives an empty string for it.
            return nullptr;
        case Type::Element:
            break;
        }
        const Name& name = names_[nd.name()];
        NodePtr e(xmlNewDocNode(doc, nullptr, name.local, nullptr));
        const auto [begin, end] = attributeRange(n);
        // Declarations are added first so they are written before the attributes, in document
        // order.
        for (std::size_t i = begin; i < end; ++i)
            if (!attributes_[i].local)
                xmlNewNs(e.get(), attributes_[i].uri, attributes_[i].prefix);
        e->ns = prefixes(name.prefix);
        for (std::size_t i = begin; i < end; ++i) {
            const Attribute& a = attributes_[i];
            if (a.local)
                xmlNewNsProp(e.get(), prefixes(a.prefix), a.local,
                             X(std::string(text_.data() + a.offset, a.length)));
        }
        if (nd.inlineText())
            xmlAddChild(e.get(), xmlNewDocText(doc, X(text_.data() + nd.first)));
        for (Id c = firstChild(n); c; c = nextSibling(c))
            if (NodePtr child = self(self, c))
                xmlAddChild(e.get(), child.release()); // the parent owns it (or merges it away)
        return e;
    };
    const NodePtr out = copy(copy, id);
    if (!out)
        return {};
    const BufferPtr buffer(xmlBufferCreate());
    // Level 0 and format 0 add no indentation.
    xmlNodeDump(buffer.get(), doc, out.get(), 0, 0);
    return std::string(C(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

} // namespace server
