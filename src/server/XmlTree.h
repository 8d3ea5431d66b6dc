#pragma once

// A parsed document held in a compact tree of its own instead of libxml2's.
// SOAP messages are read through it: they are large and read once, and a
// libxml2 node costs about 120 bytes where this one costs 8, which is what
// keeps decoding within a small multiple of the message's size.
//
// Every node is 8 bytes: `first` and `bits`, two 32-bit words.
//
//   first   the first child's Id; for a text, comment or instruction, and
//           for an element holding its text inline, the offset of that text
//           in the text buffer instead
//
//   bits    31                       8   7    6    5    4    3    2    0
//          +--------------------------+----+----+----+----+----+---------+
//          |           name           | NE | NF | DA | AT | IT |  type   |
//          +--------------------------+----+----+----+----+----+---------+
//           name  elements: index into the name table (24 bits)
//           NE    the next sibling stands in the `next_` table
//           NF    the next sibling is the following node (Id + 1)
//           DA    instructions: data follows the target (even when empty)
//           AT    elements: has attributes or namespace declarations
//           IT    elements: the element's only content is text, kept on it
//           type  Type (Document, Element, Text, Comment, Instruction)
//
// Invariants:
// - Nodes are numbered in document order; node 0 is the document, so 0 also
//   stands for "none" (the document is never a child, sibling or reference).
// - Nodes live in blocks of kBlockNodes that never move once allocated.
// - NF and NE are never both set; with neither the node is a last child.
// - An element with IT has no child nodes: `first` is its text, and the text
//   becomes a child node of its own as soon as another child follows.
// - Texts, comments and instructions end in a NUL in the text buffer
//   (XML text holds none); an instruction is its target, NUL, then (with DA)
//   its data, NUL. Attribute values are offset and length instead.
// - Text that holds only white space is never kept.
// - Names (elements and attributes) are pointers into the parser's
//   dictionary, which the tree keeps alive through the document it holds.
// - Attributes of an element are contiguous in `attributes_`, and elements
//   with attributes appear in `attributeStarts_` in Id order (found by
//   binary search); an attribute without a local name is a namespace
//   declaration.
//
// XmlBuilder.cpp fills the tree from the parser's callbacks (parseTree);
// XmlTree.cpp answers the lookups.

#include "server/Xml.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

// The same rules and the same errors as parseUntrusted, for a SOAP message
// (larger ones are refused as "SOAP response too large"); names are shared
// with the parser's dictionary, and the text of an element that holds only
// text is kept on the element itself.
class XmlTree {
public:
    enum class Type : std::uint8_t { Document, Element, Text, Comment, Instruction };
    // A node by its number; 0 stands for none.
    using Id = std::uint32_t;

    XmlTree(XmlTree&&) noexcept;
    XmlTree& operator=(XmlTree&&) noexcept;
    ~XmlTree();

    // The document element; 0 when there is none.
    Id root() const;

    Type type(Id n) const;
    Id firstChild(Id n) const;
    Id nextSibling(Id n) const;
    Id firstElementChild(Id n) const;
    Id nextElementSibling(Id n) const;
    // Whether the node has child nodes (text included).
    bool hasChildNodes(Id n) const;
    // The text of an element whose only child is text.
    std::optional<std::string_view> onlyText(Id element) const;

    std::string_view localName(Id element) const;
    // Empty when the element has no namespace.
    std::string_view namespaceUri(Id element) const;
    // Text of a text node or comment, or of an element holding only text.
    std::string_view text(Id node) const;

    bool hasAttributes(Id element) const;
    // Attributes and namespace declarations of the element.
    std::size_t attributeCount(Id element) const;
    // The attribute named `name` without a namespace (ns null) or in namespace
    // `ns`; none when absent.
    std::optional<std::string_view> attribute(Id element, std::string_view name,
                                              const char* ns = nullptr) const;

    // The element whose `id` attribute makes "#" + id; the first one wins.
    Id byReference(const std::string& href) const;

    // The node written as XML the way libxml2 writes it (namespace
    // declarations and attributes in document order, empty elements as
    // "<a/>").
    std::string xml(Id node) const;

private:
    friend class TreeBuilder;
    friend XmlTree parseTree(std::string_view body);
    XmlTree();

    // 8192 nodes of 8 bytes: each block is 64 KiB from the heap.
    static constexpr std::uint32_t kBlockShift = 13;
    static constexpr std::uint32_t kBlockNodes = 1u << kBlockShift;

    // One node; the layout is drawn at the top of this file.
    struct Node {
        static constexpr std::uint32_t kTypeMask = 0x07;
        static constexpr std::uint32_t kInlineText = 1u << 3;    // IT
        static constexpr std::uint32_t kAttributes = 1u << 4;    // AT
        static constexpr std::uint32_t kData = 1u << 5;          // DA
        static constexpr std::uint32_t kNextFollows = 1u << 6;   // NF
        static constexpr std::uint32_t kNextElsewhere = 1u << 7; // NE
        static constexpr std::uint32_t kNameShift = 8;
        static constexpr std::uint32_t kMaxName = (1u << (32 - kNameShift)) - 1;

        std::uint32_t first = 0;
        std::uint32_t bits = 0;

        Type type() const { return static_cast<Type>(bits & kTypeMask); }
        std::uint32_t name() const { return bits >> kNameShift; }
        bool inlineText() const { return bits & kInlineText; }
        bool hasAttributes() const { return bits & kAttributes; }
        bool hasData() const { return bits & kData; }
        bool nextFollows() const { return bits & kNextFollows; }
        bool nextElsewhere() const { return bits & kNextElsewhere; }

        void set(std::uint32_t flags) { bits |= flags; }
        void clear(std::uint32_t flags) { bits &= ~flags; }
    };
    static_assert(sizeof(Node) == 8, "the decoder's memory bound counts on 8-byte nodes");

    struct Name {
        const xmlChar* local;
        const xmlChar* prefix;
        const xmlChar* uri;
    };
    struct Attribute {
        const xmlChar* local; // null: a namespace declaration
        const xmlChar* prefix;
        const xmlChar* uri;
        std::uint32_t offset, length; // of the value in text_
    };

    const Node& node(Id n) const { return blocks_[n >> kBlockShift][n & (kBlockNodes - 1)]; }
    Node& node(Id n) { return blocks_[n >> kBlockShift][n & (kBlockNodes - 1)]; }
    std::pair<std::size_t, std::size_t> attributeRange(Id element) const;

    DocPtr doc_; // holds the parser's dictionary; the home of serialized copies
    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::size_t count_ = 0; // nodes in use
    std::vector<Name> names_;
    std::vector<Attribute> attributes_;
    // Elements with attributes, in node order, with their first attribute.
    std::vector<std::pair<Id, std::uint32_t>> attributeStarts_;
    std::string text_;
    std::unordered_map<std::string, Id> ids_;
    std::unordered_map<Id, Id> next_; // next siblings that are not the next node
};

XmlTree parseTree(std::string_view body);

} // namespace server
