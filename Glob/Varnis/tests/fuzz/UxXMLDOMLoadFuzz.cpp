// XML documents from arbitrary bytes: a document that loads is walked,
// indented and written, and what is written loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Varnis/xml/UxXMLDOM.h"

namespace {

// The recursion stops 64 levels below the starting node and takes at most the first 64 children of
// a node, so deeply nested input cannot exhaust the stack.
void Walk(CUx_XMLDOMNode& node, int depth)
{
    std::string s;
    node.GetName(s);
    node.GetText(s);
    int32_t count = 0;
    if (node.GetAttributeCount(count) == S_OK)
        for (int32_t i = 0; i < count; ++i)
            node.GetAttributeValue(i, s);
    node.GetChildCount(count);
    for (int32_t i = 0; i < count && i < 64; ++i) {
        CUx_XMLDOMNode child;
        // An index below the reported child count must yield a child, so a refusal here is a
        // failure and not bad input.
        if (node.GetChild(i, child) != S_OK)
            std::abort();
        if (depth < 64)
            Walk(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CUx_XMLDOMDocument doc;
    if (doc.LoadInMemory(std::vector<uint8_t>(data, data + size)) != S_OK)
        return 0;
    CUx_XMLDOMNode node;
    doc.GetDocumentNode(node);
    Walk(node, 0);
    CUx_XMLDOMNode found;
    doc.FindFirstNode("a", nullptr, found);
    doc.FindNextNode("a", nullptr, found);

    // Written before Indent changes the tree, so this round covers the document just as it was
    // loaded.
    std::vector<uint8_t> out;
    if (doc.PersistInMemory(out) != S_OK)
        std::abort();
    CUx_XMLDOMDocument again;
    if (again.LoadInMemory(out) != S_OK)
        std::abort(); // what the wrapper writes, it must read
    // This moves node itself from the document to its first child; without a child there is
    // nothing to indent, and the next write repeats the first.
    if (node.MoveToFirstChild() == S_OK)
        node.Indent("\n");
    if (doc.PersistInMemory(out) != S_OK || again.LoadInMemory(out) != S_OK)
        std::abort();
    CUx_XMLDOMNode source, target;
    doc.GetDocumentNode(source);
    CUx_XMLDOMDocument::CloneTree(source, target);
    return 0;
}
