#pragma once
// The tree behind the XML classes: nodes shared by the objects that hold
// them, so that a node made by a document lives on outside its tree and
// after its document object, as the classes expect.
#include "Varnis/xml/UxXMLDOM.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uxxml {

enum NodeType : int {
    kElement = 1,
    kText = 3,
    kCData = 4,
    kProcessingInstruction = 7,
    kComment = 8,
    kDocument = 9,
};

struct Node {
    explicit Node(int t, std::string n = {}, std::string v = {})
        : type(t), name(std::move(n)), value(std::move(v))
    {
    }
    // Without a stack frame per level.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    int type;
    std::string name;  // element name, processing-instruction target
    std::string value; // text, comment, processing-instruction data
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::shared_ptr<Node>> children;
    std::weak_ptr<Node> parent;
};

// "#document", "#text" ... for nodes without a name of their own.
std::string NodeName(const Node& node);
// The text of the node, for elements and the document that of all descendants.
std::string NodeText(const Node& node);
// Index of `child` in its parent's children; nullopt without a parent.
std::optional<size_t> IndexInParent(const Node& child);
// False when the node may not go there (a document node, a cycle, a second
// root element, text beside the root element).
bool MayInsert(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child);
void Detach(const std::shared_ptr<Node>& node);
// Inserts at `index` (the end when larger), taking the node from its parent first.
bool Insert(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child, size_t index);
std::shared_ptr<Node> DeepCopy(const Node& node);
// The XML name production (what a tree may hold and still be written as XML).
bool IsXmlName(std::string_view name);

// A document from bytes: nullptr and the reason, line and position on
// failure. `url` names the input in the reason.
std::shared_ptr<Node> Parse(std::string_view bytes, const std::string& url, CUx_XMLParseError& error);
// The document as XML text (UTF-8).
std::string Serialize(const Node& document);

} // namespace uxxml
