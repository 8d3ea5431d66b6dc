/*
 * Turns operation arguments and results into SOAP RPC/encoded envelopes and reads them back.
 * Writer builds a libxml document with an Envelope and Body. It writes scalars inline with
 * xsi:type and arrays with SOAP-ENC:arrayType, and writes each structure once as a numbered
 * element in the Body that values point to by href. Reader walks a parsed XmlTree and follows href
 * references. It charges every byte copied and every item made against a budget of kMaxExpansion
 * times the message size, failing once that budget is spent. decodeResponse checks envelope,
 * header and body and raises faults, while decodeRequest finds the operation from its element
 * name.
 */
#include "Soap.h"

#include "server/Xml.h"
#include "server/XmlTree.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace server {
namespace {

// ---------------------------------------------------------------- writing

class Writer {
public:
    // Declares SOAP-ENV, xsd, xsi and SOAP-ENC on the Envelope, so the fixed type names written
    // later, such as "xsd:string" and "SOAP-ENC:Array", resolve everywhere. The Body is created in
    // the envelope namespace, and every element after it hangs below the Body.
    Writer() : doc_(xmlNewDoc(X("1.0"))) {
        root_ = xmlNewDocNode(doc_.get(), nullptr, X("Envelope"), nullptr);
        xmlDocSetRootElement(doc_.get(), root_);
        env_ = xmlNewNs(root_, X(std::string(kEnvelopeNamespace)), X("SOAP-ENV"));
        xmlNewNs(root_, X(std::string(kXsdNamespace)), X("xsd"));
        xsi_ = xmlNewNs(root_, X(std::string(kXsiNamespace)), X("xsi"));
        enc_ = xmlNewNs(root_, X(std::string(kEncodingNamespace)), X("SOAP-ENC"));
        xmlSetNs(root_, env_);
        body_ = xmlNewChild(root_, env_, X("Body"), nullptr);
    }

    // The operation (or response) element, with its own namespace declaration.
    xmlNodePtr operationElement(const std::string& name, std::string_view ns) {
        // If the operation namespace is already declared on the Envelope, its prefix is reused.
        // Otherwise an NSn such as NS1 is declared on the operation element itself.
        xmlNodePtr op = xmlNewChild(body_, nullptr, X(name), nullptr);
        xmlSetNs(op, namespaceFor(op, op, std::string(ns)));
        return op;
    }

    void setEncodingStyle() {
        // encodingStyle is set on the Body, in the envelope namespace. Only encodeRequest calls
        // this, so responses and faults go without it.
        xmlNewNsProp(body_, env_, X("encodingStyle"), X(std::string(kEncodingNamespace)));
    }

    void writeValue(xmlNodePtr parent, const std::string& name, const TypeInfo& type,
                    const SoapValue& value) {
        switch (type.kind) {
        case Kind::String:
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Enum: {
            // Strings write their text untouched. Integers, booleans and enums go through
            // scalarText; for example, enum index 2 writes enumNames[2].
            xmlNodePtr el = type.kind == Kind::String
                                ? textChild(parent, name, value.text())
                                : textChild(parent, name, scalarText(type, value));
            xmlNewNsProp(el, xsi_, X("type"), X(qualifiedType(type, el)));
            break;
        }
        case Kind::Array: {
            // Arrays and structures start as a bare element. writeArray adds the type attributes,
            // while writeReference adds an href or xsi:nil.
            xmlNodePtr el = child(parent, name);
            writeArray(el, type, value);
            break;
        }
        case Kind::Struct: {
            xmlNodePtr el = child(parent, name);
            writeReference(el, type, value);
            break;
        }
        }
    }

    std::string serialize() {
        const BufferPtr buffer(xmlBufferCreate());
        {
            // XML_SAVE_NO_DECL leaves out libxml's own declaration, so the version-only
            // declaration added below is the only one.
            const SavePtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL));
            xmlSaveDoc(save.get(), doc_.get());
        } // closing the save context flushes the document into the buffer
        std::string out = "<?xml version=\"1.0\"?>\n";
        // The length comes from the buffer itself rather than from a terminating zero.
        out.append(C(xmlBufferContent(buffer.get())),
                   static_cast<std::size_t>(xmlBufferLength(buffer.get())));
        return out;
    }

    xmlNodePtr body() const { return body_; }
    xmlNsPtr env() const { return env_; }

    // Values, array items and fields are written without a namespace (unlike
    // xmlNewChild, which hands the parent's namespace down).
    xmlNodePtr child(xmlNodePtr parent, const std::string& name) {
        xmlNodePtr el = xmlNewDocNode(doc_.get(), nullptr, X(name), nullptr);
        xmlAddChild(parent, el);
        return el;
    }

    xmlNodePtr textChild(xmlNodePtr parent, const std::string& name, const std::string& text) {
        xmlNodePtr el = child(parent, name);
        if (!text.empty()) // empty text gives an empty element
            xmlNodeAddContentLen(el, X(text), static_cast<int>(text.size()));
        return el;
    }

private:
    // The prefix of `uri` in scope at `scope`, or a new NSn declared on
    // `declareOn` (passing over prefixes already bound there).
    xmlNsPtr namespaceFor(xmlNodePtr declareOn, xmlNodePtr scope, const std::string& uri) {
        // Any prefix already bound to the URI in scope is reused, so one declaration on the Body
        // serves every structure of that namespace. counter_ only grows, so within one Writer new
        // prefixes never repeat (NS1, NS2, and so on), and a prefix the declaring element already
        // sees is passed over.
        if (xmlNsPtr ns = xmlSearchNsByHref(doc_.get(), scope, X(uri)))
            return ns;
        for (;;) {
            const std::string prefix = "NS" + std::to_string(++counter_);
            if (!xmlSearchNs(doc_.get(), declareOn, X(prefix)))
                return xmlNewNs(declareOn, X(uri), X(prefix));
        }
    }

    // Built-in kinds use the fixed prefixes declared on the Envelope. Enums and structures are
    // qualified by their own namespace, which is declared on the Body when not yet in scope, so
    // later ones reuse it.
    std::string qualifiedType(const TypeInfo& type, xmlNodePtr scope) {
        switch (type.kind) {
        case Kind::String:
            return "xsd:string";
        case Kind::Integer:
            return "xsd:int";
        case Kind::Boolean:
            return "xsd:boolean";
        case Kind::Array:
            return "SOAP-ENC:Array";
        case Kind::Enum:
        case Kind::Struct:
            break;
        }
        xmlNsPtr ns = namespaceFor(body_, scope, type.ns);
        return S(ns->prefix) + ":" + type.name;
    }

    // Enum indices go through at(), so an index outside enumNames throws std::out_of_range instead
    // of writing a name.
    static std::string scalarText(const TypeInfo& type, const SoapValue& value) {
        switch (type.kind) {
        case Kind::String:
            return value.text();
        case Kind::Integer:
            return std::to_string(value.integer());
        case Kind::Boolean:
            return value.boolean() ? "true" : "false";
        case Kind::Enum:
            return type.enumNames.at(static_cast<std::size_t>(value.enumIndex()));
        default:
            return {};
        }
    }

    void writeArray(xmlNodePtr el, const TypeInfo& type, const SoapValue& value) {
        // Three value shapes are written: a flat list of strings (Texts), rows of strings (Rows),
        // or a general Array of values. A value holding nothing is written as an array of no
        // items. Texts always declare "xsd:string[n]", whatever the element type.
        if (const auto* texts = std::get_if<SoapValue::Texts>(&value.data)) {
            xmlNewNsProp(el, xsi_, X("type"), X("SOAP-ENC:Array"));
            xmlNewNsProp(el, enc_, X("arrayType"),
                         X("xsd:string[" + std::to_string(texts->size()) + "]"));
            for (const std::string& t : *texts)
                textChild(el, "item", t);
            return;
        }
        if (const auto* rows = std::get_if<SoapValue::Rows>(&value.data)) {
            xmlNewNsProp(el, xsi_, X("type"), X("SOAP-ENC:Array"));
            writeRows(el, *type.element, *rows);
            return;
        }
        const SoapValue::Array empty;
        const SoapValue::Array& items =
            std::holds_alternative<std::monostate>(value.data) ? empty : value.array();
        const TypeInfo& element = *type.element;
        xmlNewNsProp(el, xsi_, X("type"), X("SOAP-ENC:Array"));
        // When the element type is itself an array, the value is turned into rows by
        // metaDadosCamposFrom and written like Rows.
        if (element.kind == Kind::Array) { // rows given as an array of arrays
            writeRows(el, element, metaDadosCamposFrom(value));
            return;
        }
        // Example: three structures of a type T whose namespace is new give "NS1:T[3]", and five
        // integers give "xsd:int[5]".
        xmlNewNsProp(el, enc_, X("arrayType"),
                     X(qualifiedType(element, el) + "[" + std::to_string(items.size()) + "]"));
        for (const SoapValue& item : items) {
            // Structure items become item elements that point to their structure by href. Scalar
            // items carry their text with no xsi:type.
            if (element.kind == Kind::Struct) {
                writeReference(child(el, "item"), element, item);
            } else if (element.kind == Kind::String) {
                textChild(el, "item", item.text());
            } else {
                textChild(el, "item", scalarText(element, item));
            }
        }
    }

    // Column entries go as a rectangular array when every row has the same
    // length, as nested arrays otherwise.
    void writeRows(xmlNodePtr el, const TypeInfo& inner, const SoapValue::Rows& rows) {
        // Example with string cells: rows {{a,b},{c,d},{e,f}} give "xsd:string[3,2]" and six item
        // elements in row order. Rows {{a},{b,c}} give "xsd:string[][2]", with each row as a
        // nested item array. No rows at all give "[0,0]".
        const std::size_t columns = rows.empty() ? 0 : rows.front().size();
        const bool rectangular = std::all_of(rows.begin(), rows.end(),
                                             [&](const auto& r) { return r.size() == columns; });
        const std::string elementType = qualifiedType(*inner.element, el);
        if (rectangular) {
            xmlNewNsProp(el, enc_, X("arrayType"),
                         X(elementType + "[" + std::to_string(rows.size()) + "," +
                           std::to_string(columns) + "]"));
            for (const auto& row : rows)
                for (const std::string& cell : row)
                    textChild(el, "item", cell);
            return;
        }
        xmlNewNsProp(el, enc_, X("arrayType"),
                     X(elementType + "[][" + std::to_string(rows.size()) + "]"));
        for (const auto& row : rows)
            writeArray(child(el, "item"), inner, SoapValue::Texts(row));
    }

    void writeReference(xmlNodePtr el, const TypeInfo& type, const SoapValue& value) {
        const SoapValue::StructPtr* s = std::get_if<SoapValue::StructPtr>(&value.data);
        // A missing or null structure pointer writes xsi:nil="true" and no href.
        if (!s || !*s) {
            xmlNewNsProp(el, xsi_, X("nil"), X("true"));
            return;
        }
        // The structure is written, or found already written, before the href is set, so k is
        // always the id it carries.
        const int k = writeStruct(type, **s);
        std::string href = "#";
        href += std::to_string(k); // appended: GCC 12 warns of "#" + a temporary in Release
        xmlNewProp(el, X("href"), X(href));
    }

    int writeStruct(const TypeInfo& type, const SoapStruct& s) {
        // Structures are keyed by identity when one is set, and by address otherwise. The same
        // structure referenced twice is therefore written once, with both hrefs pointing to, say,
        // "#1". Ids start at 1 and follow the order of first appearance. The number is stored
        // before the fields are written, so a structure that reaches itself ends in an href
        // instead of endless recursion.
        const void* identity = s.identity ? s.identity : &s;
        if (auto it = numbers_.find(identity); it != numbers_.end())
            return it->second;
        const int k = ++references_;
        numbers_[identity] = k;
        // The element is created without a namespace and appended to the Body after the operation
        // element. qualifiedType declares its namespace on the Body when needed, and the element
        // is then moved into that namespace.
        xmlNodePtr el = xmlNewNode(nullptr, X(type.name));
        xmlAddChild(body_, el);
        const std::string qualified = qualifiedType(type, el);
        xmlSetNs(el, xmlSearchNsByHref(doc_.get(), el, X(type.ns)));
        xmlNewProp(el, X("id"), X(std::to_string(k)));
        xmlNewNsProp(el, xsi_, X("type"), X(qualified));
        // Fields the value does not supply, because s.fields is shorter than the type's fields,
        // are written with their type's empty value.
        for (std::size_t i = 0; i < type.fields.size(); ++i)
            writeValue(el, type.fields[i].name, *type.fields[i].type,
                       i < s.fields.size() ? s.fields[i] : emptyValue(*type.fields[i].type));
        return k;
    }

    DocPtr doc_;
    xmlNodePtr root_ = nullptr;
    xmlNodePtr body_ = nullptr;
    xmlNsPtr env_ = nullptr;
    xmlNsPtr xsi_ = nullptr;
    xmlNsPtr enc_ = nullptr;
    int counter_ = 0;
    int references_ = 0;
    std::map<const void*, int> numbers_;
};

// ---------------------------------------------------------------- reading

using Id = XmlTree::Id;

// Accepts "1" or "true" in any case, without trimming, so " true" is not true.
bool isTrue(std::string_view s) {
    return s == "1" || platform::equalsNoCase(s, "true");
}

// Trims before parsing, so surrounding whitespace in an integer element is accepted.
std::int32_t parseInteger(const std::string& raw) {
    return platform::parseInteger(platform::trim(raw));
}

// What one value, row, structure or reference followed counts against the
// bound besides its text: about a string's own size.
constexpr std::size_t kItemCost = 16;

// Decodes values of an XmlTree against their TypeInfo under one budget. The budget starts at
// kMaxExpansion times the body size, and every copy, walk and item subtracts from it; a charge
// larger than what is left throws. Decoded structures are cached per element and type in structs_,
// so a structure referenced many times is built and charged once.
class Reader {
public:
    // `what` names the message in the error ("response", "request").
    Reader(const XmlTree& tree, std::size_t bodySize, std::string what)
        : tree_(tree), budget_(kMaxExpansion * bodySize), what_(std::move(what)) {}

    std::string_view name(Id n) const { return tree_.localName(n); }

    // A missing attribute and an empty one both give "".
    std::string attribute(Id n, std::string_view name, const char* ns = nullptr) const {
        const auto v = tree_.attribute(n, name, ns);
        return v ? std::string(*v) : std::string();
    }

    // Every child node walked is charged: a part of the document referenced
    // many times is walked as many times.
    std::size_t countElementChildren(Id n) {
        // walked counts every child node, text and comments included, while count counts elements
        // only.
        std::size_t count = 0, walked = 0;
        for (Id c = tree_.firstChild(n); c; c = tree_.nextSibling(c), ++walked)
            if (tree_.type(c) == XmlTree::Type::Element)
                ++count;
        charge(walked);
        return count;
    }

    // Text of a node that must hold text only. Its size is charged before
    // anything is copied.
    std::string singleText(Id node) {
        // When onlyText gives a text, that text is copied with only its size charged.
        if (const auto only = tree_.onlyText(node))
            return copy(*only);
        std::size_t size = 0, walked = 0;
        // Comments are skipped, and any other non-text child throws. The whole size and every node
        // walked are charged before one byte is copied.
        for (Id c = tree_.firstChild(node); c; c = tree_.nextSibling(c), ++walked) {
            if (tree_.type(c) == XmlTree::Type::Text)
                size += tree_.text(c).size();
            else if (tree_.type(c) != XmlTree::Type::Comment)
                throw platform::Error("Element does not contain a single text node");
        }
        charge(size + walked);
        std::string text;
        text.reserve(size);
        for (Id c = tree_.firstChild(node); c; c = tree_.nextSibling(c))
            if (tree_.type(c) == XmlTree::Type::Text)
                text += tree_.text(c);
        return text;
    }

    // Follows href references (wherever the target stands) to the element
    // that takes the node's place.
    Id resolve(Id node) {
        // A node without attributes can hold no href, so the common case returns without building
        // the seen set.
        if (!node || !tree_.hasAttributes(node))
            return node;   // no attributes, no reference
        std::set<Id> seen; // empty until a reference is followed
        for (;;) {
            const auto href = tree_.attribute(node, "href");
            if (!href)
                return node;
            const std::string ref(*href);
            // A node met twice means the chain loops, for example #1 pointing to #2 and back to
            // #1.
            if (!seen.insert(node).second)
                throw platform::Error("Circular SOAP reference " + ref);
            // The target is looked up by the href text. An unknown target throws instead of
            // yielding an empty value.
            node = tree_.byReference(ref);
            if (!node)
                throw platform::Error("SOAP reference " + ref + " not found");
            // The target's attributes are looked through again at every
            // reference to it.
            charge(kItemCost + tree_.attributeCount(node));
        }
    }

    SoapValue decode(Id original, const TypeInfo& type) {
        // Nullness is judged on the resolved element, while arrays also get the original element
        // so their arrayType is read where it stands.
        const Id v = resolve(original);
        const bool null = isNull(v);
        switch (type.kind) {
        case Kind::String:
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Enum:
            // A null element of any kind gives the type's empty value instead of failing.
            return null ? emptyValue(type) : scalar(type, valueText(v));
        case Kind::Array:
            return null ? emptyValue(type) : array(original, v, type);
        case Kind::Struct:
            return null ? emptyValue(type) : structure(v, type);
        }
        return {};
    }

    // Booleans accept 1, 0, true or false in any case after trimming. Enums must match a name
    // exactly, case included, after trimming; for example, " B " with names {A, B} gives Enum{1}.
    SoapValue scalar(const TypeInfo& type, std::string text) const {
        switch (type.kind) {
        case Kind::String:
            return text;
        case Kind::Integer:
            return parseInteger(text);
        case Kind::Boolean: {
            const std::string t = platform::trim(text);
            if (t == "1" || platform::equalsNoCase(t, "true"))
                return true;
            if (t == "0" || platform::equalsNoCase(t, "false"))
                return false;
            throw platform::Error("'" + t + "' is not a valid boolean value");
        }
        case Kind::Enum: {
            const std::string t = platform::trim(text);
            const auto& names = type.enumNames;
            const auto it = std::find(names.begin(), names.end(), t);
            if (it == names.end())
                throw platform::Error("'" + t + "' is not a valid " + type.name + " value");
            return SoapValue::Enum{static_cast<int>(it - names.begin())};
        }
        default:
            return {};
        }
    }

private:
    void charge(std::size_t bytes) {
        // Spending the budget down to zero exactly is allowed; only asking for more than is left
        // fails.
        if (bytes > budget_)
            throw platform::Error("SOAP " + what_ + " expands beyond " +
                                  std::to_string(kMaxExpansion) + " times its size");
        budget_ -= bytes;
    }

    // `count` values about to be made, charged before any room is taken.
    void items(std::size_t count) {
        // The count is compared with budget_ / kItemCost before multiplying, so a huge count
        // cannot wrap into a small charge; it is charged as budget_ + 1, which fails. Example:
        // with 1,000 bytes left, 62 items cost 992 and pass, while 63 exceed 1000/16 = 62 and
        // fail.
        charge(count > budget_ / kItemCost ? budget_ + 1 : count * kItemCost);
    }

    std::string copy(std::string_view text) {
        charge(text.size());
        return std::string(text);
    }

    bool isNull(Id v) const {
        // An element without attributes is null only when it is empty. Otherwise xsi:nil or
        // xsi:NULL set true makes it null, and failing that, an element with no children and no
        // href is null.
        if (!tree_.hasAttributes(v))
            return !tree_.hasChildNodes(v);
        for (const char* name : {"nil", "NULL"})
            if (const auto a = tree_.attribute(v, name, kXsiNamespace.data()); a && isTrue(*a))
                return true;
        return !tree_.hasChildNodes(v) && !tree_.attribute(v, "href");
    }

    // The node's text when it holds only text; its inner XML otherwise.
    std::string valueText(Id v) {
        if (const auto only = tree_.onlyText(v))
            return copy(*only);
        bool onlyText = true;
        std::size_t size = 0, walked = 0;
        for (Id c = tree_.firstChild(v); c; c = tree_.nextSibling(c), ++walked) {
            if (tree_.type(c) == XmlTree::Type::Text)
                size += tree_.text(c).size();
            else
                onlyText = false;
        }
        // The walk is charged first, and the text or markup is charged as it is copied.
        charge(walked);
        std::string out;
        if (onlyText) {
            charge(size);
            out.reserve(size);
            for (Id c = tree_.firstChild(v); c; c = tree_.nextSibling(c))
                out += tree_.text(c);
            return out;
        }
        // Markup is written out one child at a time, each charged before it
        // is kept.
        for (Id c = tree_.firstChild(v); c; c = tree_.nextSibling(c)) {
            const std::string xml = tree_.xml(c);
            charge(xml.size());
            out += xml;
        }
        return out;
    }

    // Items of an array of scalars are read as their own text: a reference
    // there is not followed.
    SoapValue array(Id original, Id v, const TypeInfo& type) {
        const TypeInfo& element = *type.element;
        // Arrays of arrays take their own path through arrayOfArrays.
        if (element.kind == Kind::Array)
            return arrayOfArrays(original, v);
        const std::size_t count = countElementChildren(v);
        // The item count is charged before any room is reserved, so a huge array fails on the
        // budget instead of allocating.
        items(count);
        if (element.kind == Kind::String) {
            SoapValue::Texts texts;
            texts.reserve(count);
            for (Id item = tree_.firstElementChild(v); item; item = tree_.nextElementSibling(item))
                texts.push_back(singleText(item));
            return texts;
        }
        SoapValue::Array out;
        out.reserve(count);
        for (Id item = tree_.firstElementChild(v); item; item = tree_.nextElementSibling(item)) {
            // Structure items go through decode, which follows their href and shares structures
            // already made.
            if (element.kind == Kind::Struct)
                out.push_back(decode(item, element));
            else
                out.push_back(scalar(element, singleText(item)));
        }
        return out;
    }

    [[noreturn]] void wrongShape(Id original, const std::string& arrayType, long long announced,
                                 std::size_t count) const {
        throw platform::Error("SOAP array " + std::string(name(original)) + " (" + arrayType +
                              ") announces " + std::to_string(announced) + " elements but holds " +
                              std::to_string(count));
    }

    // Arrays of arrays of text (the column entries). The arrayType is read
    // where the array stands, before its reference is followed; only its
    // last brackets count ("[2,7]", "[][7]"). The shape it announces is
    // checked against the items present before any room is taken for it.
    SoapValue arrayOfArrays(Id original, Id v) {
        const std::string arrayType = attribute(original, "arrayType", kEncodingNamespace.data());
        const std::size_t count = countElementChildren(v);
        // Example: "xsd:string[3,2]" gives the shape "3,2", and "xsd:string[][7]" gives "7"
        // because rfind takes the last "[". An arrayType without brackets gives an empty shape.
        const auto open = arrayType.rfind('[');
        const std::string shape =
            open == std::string::npos
                ? std::string()
                : arrayType.substr(open + 1, arrayType.find(']', open) - open - 1);
        const auto comma = shape.find(',');
        SoapValue::Rows rows;
        if (comma != std::string::npos) {
            // Example: "[3,2]" announces 6. With 6 or more items present, three rows of two cells
            // are read in document order and any further items are left unread. With 5 items
            // present, the array fails.
            const long long r = parseInteger(shape.substr(0, comma));
            const long long c = parseInteger(shape.substr(comma + 1));
            const long long announced = r * c;
            // Rows without columns hold no items: ones that are present
            // contradict the shape.
            if (r < 0 || c < 0 || static_cast<unsigned long long>(announced) > count ||
                (announced == 0 && count > 0))
                wrongShape(original, arrayType, announced, count);
            items(static_cast<std::size_t>(r)); // rows of no columns cost as much as any
            items(static_cast<std::size_t>(announced));
            Id next = tree_.firstElementChild(v);
            rows.reserve(static_cast<std::size_t>(r));
            // The count check above ensures next is never null within the r*c cells read here.
            for (long long row = 0; row < r; ++row) {
                std::vector<std::string> cells;
                cells.reserve(static_cast<std::size_t>(c));
                for (long long col = 0; col < c; ++col, next = tree_.nextElementSibling(next))
                    cells.push_back(singleText(next));
                rows.push_back(std::move(cells));
            }
            return rows;
        }
        // "[][0]" announces no rows: rows present contradict it. Other sizes
        // are not held against the rows (the outer size often counts columns).
        if (!shape.empty() && count > 0 && shape.find_first_not_of('0') == std::string::npos)
            wrongShape(original, arrayType, 0, count);
        items(count);
        rows.reserve(count);
        for (Id child = tree_.firstElementChild(v); child;
             child = tree_.nextElementSibling(child)) {
            // Without a two-number shape, each child is one row, followed through its href. The
            // row's element children are its cells, charged as items before they are read.
            const Id row = resolve(child);
            const std::size_t cells = countElementChildren(row);
            items(cells);
            std::vector<std::string> texts;
            texts.reserve(cells);
            for (Id cell = tree_.firstElementChild(row); cell;
                 cell = tree_.nextElementSibling(cell))
                texts.push_back(singleText(cell));
            rows.push_back(std::move(texts));
        }
        return rows;
    }

    // A structure is made once per element however often it is referenced;
    // it and the fields present are charged when it is made.
    SoapValue structure(Id v, const TypeInfo& type) {
        // The key is the element and the type together, so the same element referenced from
        // several places decodes to one shared SoapStruct. It is cached before its fields are
        // read, so a field referring back to it gets the same pointer instead of recursing.
        const auto key = std::make_pair(v, &type);
        if (auto it = structs_.find(key); it != structs_.end())
            return it->second;
        items(1);
        auto s = std::make_shared<SoapStruct>();
        s->type = &type;
        structs_[key] = s;
        std::vector<Id> children;
        for (Id c = tree_.firstElementChild(v); c; c = tree_.nextElementSibling(c))
            children.push_back(c);
        // Every element child is charged, including ones that match no field.
        charge(children.size());
        std::vector<bool> used(children.size(), false);
        s->fields.reserve(type.fields.size());
        for (const FieldInfo& field : type.fields) {
            SoapValue value = emptyValue(*field.type);
            // Each field takes the first unused child of its name, so two children of one name
            // fill two fields of that name in order. Children matching no field are ignored, and
            // fields with no child keep their empty value.
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (!used[i] && name(children[i]) == field.name) {
                    used[i] = true;
                    items(1);
                    value = decode(children[i], *field.type);
                    break;
                }
            }
            s->fields.push_back(std::move(value));
        }
        return SoapValue::StructPtr(s);
    }

    const XmlTree& tree_;
    std::size_t budget_; // bytes still allowed
    std::string what_;
    std::map<std::pair<Id, const TypeInfo*>, SoapValue::StructPtr> structs_;
};

} // namespace

std::string encodeRequest(const Operation& op, const std::vector<SoapValue>& args,
                          std::string_view operationNamespace) {
    Writer w;
    xmlNodePtr el = w.operationElement(op.name, operationNamespace);
    w.setEncodingStyle();
    // Parameters beyond the supplied arguments are written with their type's empty value. Extra
    // arguments are ignored.
    for (std::size_t i = 0; i < op.params.size(); ++i)
        w.writeValue(el, op.params[i].name, *op.params[i].type,
                     i < args.size() ? args[i] : emptyValue(*op.params[i].type));
    return w.serialize();
}

std::string encodeResponse(const Operation& op, const SoapValue& result,
                           std::string_view operationNamespace) {
    Writer w;
    // The element is named after the operation plus "Response", and it holds the result as
    // "return". An operation without a result gets an empty response element.
    xmlNodePtr el = w.operationElement(op.name + "Response", operationNamespace);
    if (op.result)
        w.writeValue(el, "return", *op.result, result);
    return w.serialize();
}

std::string encodeFault(std::string_view faultCode, std::string_view faultString) {
    Writer w;
    // Fault is in the envelope namespace, while faultcode and faultstring are written without one.
    xmlNodePtr fault = xmlNewChild(w.body(), w.env(), X("Fault"), nullptr);
    w.textChild(fault, "faultcode", std::string(faultCode));
    w.textChild(fault, "faultstring", std::string(faultString));
    return w.serialize();
}

namespace {

// The document element, which must be a SOAP envelope with content.
Id responseEnvelope(const XmlTree& tree) {
    const Id root = tree.root();
    if (!root)
        throw platform::Error("Invalid SOAP Response");
    // The check looks at the namespace URI and local name, not the prefix. An envelope with no
    // child nodes is refused.
    if (tree.localName(root) != "Envelope" || tree.namespaceUri(root) != kEnvelopeNamespace)
        throw platform::Error("DocumentElement " + std::string(kEnvelopeNamespace) +
                              ":Envelope expected, " + std::string(tree.namespaceUri(root)) + ":" +
                              std::string(tree.localName(root)) + " found");
    if (!tree.hasChildNodes(root))
        throw platform::Error("Invalid SOAP request");
    return root;
}

// A header or a body may stand in the envelope once.
void once(bool& seen) {
    // A second Header or Body throws. The first occurrence only marks the flag.
    if (seen)
        throw platform::Error("Invalid SOAP response");
    seen = true;
}

// No header entry is understood here: one that must be fails the call.
void checkHeader(const XmlTree& tree, const Reader& reader, Id header) {
    for (Id entry = tree.firstElementChild(header); entry; entry = tree.nextElementSibling(entry)) {
        // mustUnderstand is read both qualified with the envelope namespace and unqualified. "1"
        // or "true" in either fails the call, since no header entry is processed here.
        const std::string mu = reader.attribute(entry, "mustUnderstand", kEnvelopeNamespace.data());
        if (isTrue(mu) || isTrue(reader.attribute(entry, "mustUnderstand")))
            throw platform::Error("Soap header " + std::string(reader.name(entry)) +
                                  " with attribute 'mustUnderstand' set to true was not handled");
    }
}

// A fault raises its fault string (the last one given; none gives "").
[[noreturn]] void raiseFault(const XmlTree& tree, Reader& reader, Id fault) {
    std::string faultString;
    // Child names are compared without regard to case. faultcode and any other children are not
    // read.
    for (Id f = tree.firstElementChild(fault); f; f = tree.nextElementSibling(f))
        if (platform::equalsNoCase(reader.name(f), "faultstring"))
            faultString = reader.singleText(f);
    throw platform::Error(faultString);
}

// The result inside the response element: its only child, or else the
// first one named Result or Return. 0 when there is none to read (and none
// is needed: an operation without result, or one whose result is a
// structure).
Id resultElement(const Operation& op, const XmlTree& tree, Reader& reader, Id response) {
    if (!op.result)
        return 0;
    Id ret = 0;
    // Example: in <xResponse><return>5</return></xResponse> the only child is taken whatever its
    // name. With several children, the first named Result or Return in any case is taken.
    if (reader.countElementChildren(response) == 1) {
        ret = tree.firstElementChild(response);
    } else {
        for (Id c = tree.firstElementChild(response); c; c = tree.nextElementSibling(c))
            if (platform::equalsNoCase(reader.name(c), "Result") ||
                platform::equalsNoCase(reader.name(c), "Return")) {
                ret = c;
                break;
            }
    }
    // Only a structure result may be missing; the value decodeResponse started with is then
    // returned.
    if (!ret && op.result->kind != Kind::Struct)
        throw platform::Error("SOAP Response Packet: result element expected, received \"" +
                              tree.xml(response) + "\"");
    return ret;
}

// The body's first element is the fault or the response element; an empty
// body, like a result that is not there, leaves `result` as it was.
void readBody(const Operation& op, const XmlTree& tree, Reader& reader, Id body,
              SoapValue& result) {
    // Only the Body's first element is looked at, and any further ones are ignored.
    const Id response = tree.firstElementChild(body);
    if (!response)
        return;
    // A fault is recognised by its local name alone, whatever its namespace.
    if (reader.name(response) == "Fault")
        raiseFault(tree, reader, response);
    if (const Id ret = resultElement(op, tree, reader, response))
        result = reader.decode(ret, *op.result);
}

} // namespace

// Header and body are read in the order they stand.
SoapValue decodeResponse(const Operation& op, std::string_view body) {
    const XmlTree tree = parseTree(body);
    const Id envelope = responseEnvelope(tree);
    // The budget covers this one response; it is sized by the body text.
    Reader reader(tree, body.size(), "response");
    // The result starts as the type's empty value, so an empty body or a missing structure result
    // returns that value.
    SoapValue result = op.result ? emptyValue(*op.result) : SoapValue();
    bool headerSeen = false, bodySeen = false;
    // Children other than Header and Body are ignored. A Header after the Body is still checked,
    // and any failure ends the loop with its error.
    for (Id child = tree.firstElementChild(envelope); child;
         child = tree.nextElementSibling(child)) {
        const std::string_view name = reader.name(child);
        if (name == "Header") {
            once(headerSeen);
            checkHeader(tree, reader, child);
        } else if (name == "Body") {
            once(bodySeen);
            readBody(op, tree, reader, child, result);
        }
    }
    return result;
}

const Operation& decodeRequest(std::string_view body, std::vector<SoapValue>& args) {
    const XmlTree tree = parseTree(body);
    // The envelope is checked like a response's, but here a missing Body, an empty Body or a wrong
    // root all give the same error.
    Id root = tree.root();
    if (!root || tree.localName(root) != "Envelope" ||
        tree.namespaceUri(root) != kEnvelopeNamespace)
        throw platform::Error("Invalid SOAP request");
    Id bodyEl = 0;
    // When several Body elements stand in the envelope, the last one is used.
    for (Id c = tree.firstElementChild(root); c; c = tree.nextElementSibling(c))
        if (tree.localName(c) == "Body")
            bodyEl = c;
    Id opEl = bodyEl ? tree.firstElementChild(bodyEl) : 0;
    if (!opEl)
        throw platform::Error("Invalid SOAP request");
    // operation() is given the local name of the Body's first element, and the request is decoded
    // against whatever operation it returns.
    const Operation& op = operation(std::string(tree.localName(opEl)));
    Reader reader(tree, body.size(), "request");
    // args ends with exactly one value per parameter, in parameter order, whatever the order of
    // elements in the request. The first child with a parameter's name is used, and a missing
    // parameter gets its type's empty value.
    args.clear();
    for (const ParamInfo& p : op.params) {
        SoapValue value = emptyValue(*p.type);
        for (Id c = tree.firstElementChild(opEl); c; c = tree.nextElementSibling(c))
            if (reader.name(c) == p.name) {
                value = reader.decode(c, *p.type);
                break;
            }
        args.push_back(std::move(value));
    }
    return op;
}

} // namespace server
