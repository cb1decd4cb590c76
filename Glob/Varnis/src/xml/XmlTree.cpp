/*
 * Turns XML bytes into a tree of Node objects with pugixml, lets that tree be queried and edited,
 * and turns it back into UTF-8 text. Parse copies what it needs out of a temporary pugixml
 * document, and Serialize builds another such document and saves it, so no pugixml handle outlives
 * either call. A parent owns its children through shared pointers while a child refers back
 * weakly, and Adopt, Insert and Detach change both sides together. Walks that may go deep mostly
 * use an explicit stack named pending instead of recursion.
 */
#include "xml/XmlTree.h"

#include "platform/sys/Encoding.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace uxxml {

namespace {

bool Fail(CUx_XMLParseError& error, const std::string& url, std::string reason, std::string_view text,
          ptrdiff_t offset)
{
    error.errorCode = E_FAIL;
    error.url = url;
    error.reason = std::move(reason);
    error.line = 0;
    error.linepos = 0;
    if (offset >= 0) {
        size_t end = std::min(size_t(offset), text.size());
        error.line = 1 + int32_t(std::count(text.begin(), text.begin() + ptrdiff_t(end), '\n'));
        // The search starts one byte before the offset, so a newline at the offset itself counts
        // as the end of its own line and not as the start of the next.
        size_t lineStart = text.rfind('\n', end ? end - 1 : 0);
        lineStart = (lineStart == std::string_view::npos || end == 0) ? 0 : lineStart + 1;
        error.linepos = int32_t(end - lineStart + 1);
    }
    return false;
}

// An old installation's file may name the Windows code page in its declaration.
bool DeclaresWindows1252(std::string_view bytes)
{
    if (bytes.substr(0, 5) != "<?xml")
        return false;
    // Cutting at the closing mark keeps the same words in the document body from matching. Without
    // a closing mark, find gives npos and the limit of 200 bytes applies.
    std::string head(bytes.substr(0, std::min<size_t>(bytes.find("?>"), 200)));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return head.find("windows-1252") != std::string::npos;
}

// version="1.0" encoding="..." standalone="..." of a declaration's text.
std::vector<std::pair<std::string, std::string>> PseudoAttributes(const std::string& data)
{
    // For version="1.0" the equals sign is at 7 and the closing quote at 12, so the value is the 3
    // characters from 9 and the scan resumes at 13. The first malformed pair ends the scan, and
    // the pairs before it are kept.
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && std::isspace((unsigned char)data[i]))
            ++i;
        size_t eq = data.find('=', i);
        if (eq == std::string::npos || eq + 1 >= data.size())
            break;
        char quote = data[eq + 1];
        size_t close = data.find(quote, eq + 2);
        if ((quote != '"' && quote != '\'') || close == std::string::npos)
            break;
        std::string name = data.substr(i, eq - i);
        while (!name.empty() && std::isspace((unsigned char)name.back()))
            name.pop_back();
        out.emplace_back(name, data.substr(eq + 2, close - eq - 2));
        i = close + 1;
    }
    return out;
}

// Links a new node as the last child without the checks of Insert, so the child must not already
// have a parent.
std::shared_ptr<Node> Adopt(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> child)
{
    child->parent = parent;
    parent->children.push_back(child);
    return child;
}

// Comments and processing instructions that could not be written back as
// such are mended so that the output stays well-formed.
std::string Defuse(std::string text, const char* bad, const char* good)
{
    // The search resumes one character on, inside the replacement, because its last character can
    // begin another match: "---" becomes "- --" and then "- - -". The loop ends only if the
    // replacement does not itself contain the bad sequence.
    for (size_t at = text.find(bad); at != std::string::npos; at = text.find(bad, at + 1))
        text.replace(at, std::strlen(bad), good);
    return text;
}

} // namespace

Node::~Node()
{
    std::vector<std::shared_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<Node> n = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means that this list is the last owner, so the children are moved out first
        // and the node is then destroyed with none left to descend into. A node held elsewhere
        // keeps its children and merely loses its parent.
        if (n.use_count() == 1) {
            for (auto& c : n->children)
                pending.push_back(std::move(c));
            n->children.clear();
        }
    }
}

std::string NodeName(const Node& node)
{
    switch (node.type) {
    case kText: return "#text";
    case kCData: return "#cdata-section";
    case kComment: return "#comment";
    case kDocument: return "#document";
    default: return node.name;
    }
}

std::string NodeText(const Node& node)
{
    // Comments and processing instructions give their own value when asked directly, but add
    // nothing to the text of an element around them.
    if (node.type != kElement && node.type != kDocument)
        return node.value;
    std::string out;
    std::vector<const Node*> pending{&node};
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        if (n->type == kText || n->type == kCData)
            out += n->value;
        // Children are pushed in reverse so that they are popped in document order:
        // <a>x<b>y</b>z</a> gives "xyz".
        if (n->type == kElement || n->type == kDocument)
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                pending.push_back(it->get());
    }
    return out;
}

std::optional<size_t> IndexInParent(const Node& child)
{
    auto parent = child.parent.lock();
    if (!parent)
        return std::nullopt;
    // Compares addresses, not contents, so equal siblings are told apart. The cost grows with the
    // number of siblings.
    for (size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == &child)
            return i;
    return std::nullopt;
}

bool MayInsert(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child)
{
    if (!parent || !child || child->type == kDocument)
        return false;
    if (parent->type != kElement && parent->type != kDocument)
        return false;
    // Starting at the parent itself also refuses putting a node into itself. A cycle of owning
    // pointers would never be freed.
    for (auto p = parent; p; p = p->parent.lock())
        if (p == child)
            return false;
    if (parent->type == kDocument) {
        if (child->type == kText || child->type == kCData)
            return false;
        if (child->type == kElement)
            for (const auto& c : parent->children)
                if (c->type == kElement && c != child)
                    return false;
    }
    return true;
}

// Does nothing for a node without a parent. The pointer passed must not be the entry in the
// parent's own list, because the erase shifts the entries while the reference is still in use.
void Detach(const std::shared_ptr<Node>& node)
{
    auto parent = node->parent.lock();
    if (!parent)
        return;
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    node->parent.reset();
}

bool Insert(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child, size_t index)
{
    // Checking before detaching means that a refused insert leaves both trees as they were.
    if (!MayInsert(parent, child))
        return false;
    Detach(child);
    // The index applies to the list after the child has been taken out, so the limit is computed
    // only now. With children A, B, C, inserting A at 2 gives B, C, A, and 3 is cut to 2 with the
    // same result.
    index = std::min(index, parent->children.size());
    parent->children.insert(parent->children.begin() + ptrdiff_t(index), child);
    child->parent = parent;
    return true;
}

// The copy has no parent, whatever the original had, and shares no nodes with it. This recurses
// once per level, so stack use grows with the depth of the tree.
std::shared_ptr<Node> DeepCopy(const Node& node)
{
    auto copy = std::make_shared<Node>(node.type, node.name, node.value);
    copy->attributes = node.attributes;
    for (const auto& c : node.children)
        Adopt(copy, DeepCopy(*c));
    return copy;
}

bool IsXmlName(std::string_view name)
{
    // Bytes from 0x80 up are accepted without decoding, so UTF-8 letters outside ASCII pass. "a-1"
    // is a name, "1a" and "-a" are not.
    auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
    auto rest = [&](unsigned char c) { return start(c) || std::isdigit(c) || c == '-' || c == '.'; };
    if (name.empty() || !start((unsigned char)name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return rest((unsigned char)c); });
}

// The error is written only on failure; on success it keeps whatever it held before.
std::shared_ptr<Node> Parse(std::string_view bytes, const std::string& url, CUx_XMLParseError& error)
{
    // Must live as long as the function, since bytes may become a view of it and is still read for
    // error positions.
    std::string converted;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (DeclaresWindows1252(bytes)) {
        converted = sys::ToUtf8(bytes, sys::Codepage::Windows1252);
        bytes = converted;
        // The converted text still carries its old declaration, so the encoding is stated
        // outright.
        encoding = pugi::encoding_utf8;
    }
    pugi::xml_document doc;
    // Declarations, comments, processing instructions and document types are dropped by pugixml
    // unless asked for. The document type is requested only so that it can be refused below. Text
    // made up of white space alone is not kept.
    const unsigned flags = pugi::parse_default | pugi::parse_declaration | pugi::parse_pi |
                           pugi::parse_comments | pugi::parse_doctype;
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), flags, encoding);
    if (!r) {
        Fail(error, url, r.description(), bytes, r.offset);
        return nullptr;
    }

    auto root = std::make_shared<Node>(kDocument);
    struct Step {
        pugi::xml_node from;
        std::shared_ptr<Node> to;
        int depth;
    };
    // The order in which elements are popped does not matter: each is already in its place in the
    // tree, and its children are added in one pass.
    std::vector<Step> pending{{doc, root, 0}};
    while (!pending.empty()) {
        Step s = std::move(pending.back());
        pending.pop_back();
        for (pugi::xml_node c = s.from.first_child(); c; c = c.next_sibling()) {
            switch (c.type()) {
            case pugi::node_element: {
                // Depth is that of the containing node, 0 for the document. If the limit were 3,
                // the third nested element would be met at depth 2 and pass, and a fourth at depth
                // 3 would be refused.
                if (s.depth >= CUx_XMLDOMDocument::kMaxDepth) {
                    Fail(error, url, "Elements are nested too deeply.", bytes, c.offset_debug());
                    return nullptr;
                }
                auto e = Adopt(s.to, std::make_shared<Node>(kElement, c.name()));
                for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
                    e->attributes.emplace_back(a.name(), a.value());
                pending.push_back({c, e, s.depth + 1});
                break;
            }
            case pugi::node_pcdata: Adopt(s.to, std::make_shared<Node>(kText, "", c.value())); break;
            case pugi::node_cdata: Adopt(s.to, std::make_shared<Node>(kCData, "", c.value())); break;
            case pugi::node_comment: Adopt(s.to, std::make_shared<Node>(kComment, "", c.value())); break;
            case pugi::node_pi:
                Adopt(s.to, std::make_shared<Node>(kProcessingInstruction, c.name(), c.value()));
                break;
            case pugi::node_declaration: {
                std::string data;
                // The declaration is kept as a processing instruction named xml, its attributes
                // joined into the form that PseudoAttributes splits again when the tree is
                // written.
                for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
                    data += std::string(data.empty() ? "" : " ") + a.name() + "=\"" + a.value() + "\"";
                Adopt(s.to, std::make_shared<Node>(kProcessingInstruction, "xml", data));
                break;
            }
            case pugi::node_doctype:
                Fail(error, url, "Document type declarations are not accepted.", bytes, c.offset_debug());
                return nullptr;
            default: break;
            }
        }
    }
    size_t elements = 0;
    for (const auto& c : root->children)
        elements += c->type == kElement;
    for (const auto& c : root->children) {
        if (c->type == kText || c->type == kCData || elements != 1) {
            Fail(error, url, "The document must hold one top-level element and no text beside it.", bytes, -1);
            return nullptr;
        }
    }
    // Reached with a count other than one only when the root has no children at all, as the loop
    // above then never runs.
    if (elements != 1) {
        Fail(error, url, "The document must hold one top-level element.", bytes, -1);
        return nullptr;
    }
    return root;
}

// Writes the children of the given node, not the node itself.
std::string Serialize(const Node& document)
{
    pugi::xml_document doc;
    struct Step {
        const Node* from;
        pugi::xml_node to;
    };
    std::vector<Step> pending{{&document, doc}};
    while (!pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        for (const auto& c : s.from->children) {
            switch (c->type) {
            case kElement: {
                pugi::xml_node e = s.to.append_child(pugi::node_element);
                e.set_name(c->name.c_str());
                for (const auto& [name, value] : c->attributes)
                    e.append_attribute(name.c_str()).set_value(value.c_str());
                pending.push_back({c.get(), e});
                break;
            }
            case kText: s.to.append_child(pugi::node_pcdata).set_value(c->value.c_str()); break;
            case kCData: s.to.append_child(pugi::node_cdata).set_value(c->value.c_str()); break;
            case kComment:
                s.to.append_child(pugi::node_comment).set_value(Defuse(c->value, "--", "- -").c_str());
                break;
            case kProcessingInstruction:
                // Only directly under the starting node does this become a declaration again. Its
                // encoding is replaced because the output is UTF-8 whatever the input was; the
                // other values are carried over.
                if (c->name == "xml" && s.from == &document) {
                    pugi::xml_node d = s.to.append_child(pugi::node_declaration);
                    for (auto& [name, value] : PseudoAttributes(c->value))
                        d.append_attribute(name.c_str()).set_value(name == "encoding" ? "UTF-8" : value.c_str());
                } else {
                    pugi::xml_node p = s.to.append_child(pugi::node_pi);
                    p.set_name(c->name.c_str());
                    p.set_value(Defuse(c->value, "?>", "? >").c_str());
                }
                break;
            default: break;
            }
        }
    }
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    // Raw format adds no indentation or line breaks, which would otherwise come back as changes to
    // the text. If the tree has no declaration, pugixml writes a default one.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.out;
}

} // namespace uxxml
