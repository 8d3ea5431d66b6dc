// parseTree: the parser's callbacks filling an XmlTree (layout and
// invariants in XmlTree.h).

#include "XmlTree.h"

#include "server/Soap.h"
#include "server/XmlParser.h"

#include "platform/Error.h"

#include <array>
#include <cstring>
#include <exception>

namespace server {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

class TreeBuilder {
public:
    using Id = XmlTree::Id;
    using Node = XmlTree::Node;
    using Type = XmlTree::Type;

    explicit TreeBuilder(XmlTree& t) : tree(t) {
        newNode(Type::Document);
        stack.push_back({0, 0});
    }

    void startElement(xmlParserCtxtPtr ctxt, const xmlChar* local, const xmlChar* prefix,
                      const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                      int nbAttributes, const xmlChar** attributes) {
        closeText(false);
        // An undeclared prefix stays part of the name, as in libxml2's tree.
        if (prefix && !uri) {
            if (const xmlChar* full = xmlDictQLookup(ctxt->dict, prefix, local)) {
                local = full;
                prefix = nullptr;
            }
        }
        const Id n = newNode(Type::Element, nameIndex(local, prefix, uri));
        const auto begin = static_cast<std::uint32_t>(tree.attributes_.size());
        for (int i = 0; i < nbNamespaces; ++i)
            tree.attributes_.push_back({nullptr, namespaces[2 * i], namespaces[2 * i + 1], 0, 0});
        // Each attribute comes as five pointers: local name, prefix, URI,
        // and the value's start and end.
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const xmlChar* aLocal = a[0];
            const xmlChar* aPrefix = a[1];
            if (aPrefix && !a[2]) {
                if (const xmlChar* full = xmlDictQLookup(ctxt->dict, aPrefix, aLocal)) {
                    aLocal = full;
                    aPrefix = nullptr;
                }
            }
            const std::uint32_t value = offset();
            const auto length = static_cast<std::uint32_t>(a[4] - a[3]);
            tree.text_.append(C(a[3]), length);
            tree.attributes_.push_back({aLocal, aPrefix, a[2], value, length});
            if (!a[2] && std::strcmp(C(aLocal), "id") == 0) {
                std::string key(1, '#');
                key.append(C(a[3]), length);
                tree.ids_.emplace(std::move(key), n);
            }
        }
        if (tree.attributes_.size() > begin) {
            at(n).set(Node::kAttributes);
            tree.attributeStarts_.emplace_back(n, begin);
        }
        append(n);
        stack.push_back({n, 0});
    }

    void endElement() {
        closeText(true);
        stack.pop_back();
    }

    // Text may come in several pieces; they gather until the text closes.
    void characters(const xmlChar* ch, int len) {
        if (!text) {
            Open& top = stack.back();
            if (!top.last && top.node != 0) { // the element's first content: kept on it
                text = top.node;
                inlineText = true;
                at(text).set(Node::kInlineText);
            } else {
                textPrev = top.last;
                text = newNode(Type::Text);
                append(text);
            }
            at(text).first = offset();
        }
        tree.text_.append(C(ch), static_cast<std::size_t>(len));
    }

    void comment(const xmlChar* value) {
        closeText(false);
        const Id n = newNode(Type::Comment);
        at(n).first = offset();
        tree.text_.append(C(value));
        tree.text_.push_back('\0');
        append(n);
    }

    void instruction(const xmlChar* target, const xmlChar* data) {
        closeText(false);
        const Id n = newNode(Type::Instruction);
        at(n).first = offset();
        tree.text_.append(C(target));
        tree.text_.push_back('\0');
        if (data) {
            at(n).set(Node::kData);
            tree.text_.append(C(data));
            tree.text_.push_back('\0');
        }
        append(n);
    }

private:
    Node& at(Id n) { return tree.node(n); }

    Id newNode(Type type, std::uint32_t name = 0) {
        if (tree.count_ == std::size_t{UINT32_MAX} || name > Node::kMaxName)
            throw platform::Error("SOAP response too large");
        if (tree.count_ == tree.blocks_.size() * XmlTree::kBlockNodes)
            tree.blocks_.push_back(std::make_unique<Node[]>(XmlTree::kBlockNodes));
        const auto id = static_cast<Id>(tree.count_++);
        at(id).bits = static_cast<std::uint32_t>(type) | name << Node::kNameShift;
        return id;
    }

    // The next sibling is most often the following node; any other stands
    // in the tree's table.
    void setNext(Id n, Id next) {
        Node& node = at(n);
        if (node.nextElsewhere())
            tree.next_.erase(n);
        node.clear(Node::kNextFollows | Node::kNextElsewhere);
        if (!next)
            return;
        if (next == n + 1) {
            node.set(Node::kNextFollows);
        } else {
            tree.next_[n] = next;
            node.set(Node::kNextElsewhere);
        }
    }

    void append(Id n) {
        Open& top = stack.back();
        if (top.last)
            setNext(top.last, n);
        else
            at(top.node).first = n;
        top.last = n;
    }

    std::uint32_t offset() const {
        if (tree.text_.size() > UINT32_MAX)
            throw platform::Error("SOAP response too large");
        return static_cast<std::uint32_t>(tree.text_.size());
    }

    // A text is complete when anything else begins or its element ends; one
    // of white space only goes (nothing was stored after it). Text kept on
    // its element becomes a child node once another child follows.
    void closeText(bool elementEnds) {
        if (!text)
            return;
        Node& t = at(text);
        bool blank = true;
        for (std::size_t i = t.first; i < tree.text_.size() && blank; ++i)
            blank = isBlank(tree.text_[i]);
        if (blank) {
            tree.text_.resize(t.first);
            if (inlineText) {
                t.first = 0;
                t.clear(Node::kInlineText);
            } else {
                Open& top = stack.back();
                top.last = textPrev;
                if (textPrev)
                    setNext(textPrev, 0);
                else
                    at(top.node).first = 0;
                t = Node{};
                --tree.count_; // the newest node
            }
        } else {
            tree.text_.push_back('\0'); // texts end as in C: XML text holds no NUL
            if (inlineText && !elementEnds) {
                const std::uint32_t begin = t.first;
                t.first = 0;
                t.clear(Node::kInlineText);
                const Id n = newNode(Type::Text);
                at(n).first = begin;
                append(n);
            }
        }
        text = 0;
        inlineText = false;
    }

    std::uint32_t nameIndex(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
        // Names come from the parser's dictionary: equal names, equal pointers.
        const auto bits = [](const xmlChar* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const std::size_t h =
            ((bits(local) >> 4) ^ (bits(prefix) >> 6) ^ (bits(uri) >> 8)) % nameCache.size();
        std::uint32_t& slot = nameCache[h];
        if (slot) {
            const XmlTree::Name& n = tree.names_[slot - 1];
            if (n.local == local && n.prefix == prefix && n.uri == uri)
                return slot - 1;
        }
        tree.names_.push_back({local, prefix, uri});
        slot = static_cast<std::uint32_t>(tree.names_.size());
        return slot - 1;
    }

    XmlTree& tree;
    struct Open {
        Id node;
        Id last; // last child so far
    };
    std::vector<Open> stack;
    Id text = 0;     // the text node being filled, or the element holding it inline
    Id textPrev = 0; // the sibling before a text node
    bool inlineText = false;
    std::array<std::uint32_t, 256> nameCache{}; // index + 1 into tree.names_
};

namespace {

TreeBuilder& builderOf(void* ctx) {
    return *static_cast<TreeBuilder*>(detail::stateOf(ctx).builder);
}

// Nothing may leave a callback through libxml2's C frames: a failure stops
// the parser and is raised again once it has returned.
template <typename F> void guarded(void* ctx, F f) {
    detail::ParseState& state = detail::stateOf(ctx);
    if (state.error)
        return;
    try {
        f(builderOf(ctx));
    } catch (...) {
        state.error = std::current_exception();
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }
}

void onStartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                    int /*nbDefaulted*/, const xmlChar** attributes) {
    guarded(ctx, [&](TreeBuilder& b) {
        b.startElement(static_cast<xmlParserCtxtPtr>(ctx), local, prefix, uri, nbNamespaces,
                       namespaces, nbAttributes, attributes);
    });
}
void onEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    guarded(ctx, [](TreeBuilder& b) { b.endElement(); });
}
void onCharacters(void* ctx, const xmlChar* ch, int len) {
    guarded(ctx, [&](TreeBuilder& b) { b.characters(ch, len); });
}
void onComment(void* ctx, const xmlChar* value) {
    guarded(ctx, [&](TreeBuilder& b) { b.comment(value); });
}
void onInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    guarded(ctx, [&](TreeBuilder& b) { b.instruction(target, data); });
}

void treeCallbacks(xmlSAXHandler& sax) {
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.comment = onComment;
    sax.processingInstruction = onInstruction;
    sax.reference = nullptr;
}

} // namespace

XmlTree parseTree(std::string_view body) {
    static constexpr detail::SizeLimit limit{kMaxResponseBytes, "SOAP response too large"};
    XmlTree tree;
    TreeBuilder builder(tree);
    detail::ParseState state;
    state.builder = &builder;
    // The handler's own document is kept (empty) for its dictionary, which
    // holds every name, and as the home of the copies `xml` writes.
    // Entities are replaced in attribute values as in text: with the document
    // type refused only the five predefined ones and character references
    // exist.
    tree.doc_ = detail::runParser(body, limit, XML_PARSE_NOENT, state, treeCallbacks);
    if (!tree.doc_) // the handler always makes one; without it no name would stay valid
        throw platform::Error("Invalid SOAP Response");
    // Growth left spare room; the tree is kept while the answer is decoded.
    tree.text_.shrink_to_fit();
    tree.attributes_.shrink_to_fit();
    return tree;
}

} // namespace server
