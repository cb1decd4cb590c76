/*
 * Loads, edits, searches and saves XML trees through two wrappers, one for a whole document and
 * one for a single node. A file goes through the size-limited reader and the parser and becomes
 * the document's root; saving turns that root back into text and replaces the file as a whole.
 * Node wrappers share the tree's nodes, so a change made through one shows in others on the same
 * node. A document needs a root, from New, Open, Attach or LoadInMemory, before it can be
 * searched, extended or saved. In the searches and moves, S_FALSE means that nothing was there,
 * not an error.
 */
#include "Varnis/xml/UxXMLDOM.h"

#include "Util/File.h"
#include "Util/Log.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "xml/XmlTree.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

using uxxml::Node;

namespace {

// 64 << 20 is 67108864 bytes. The limit holds for all documents in the process and is atomic, so
// it can be changed while another thread loads.
std::atomic<size_t> g_maxInputSize{size_t{64} << 20};

std::string OsText(long osError)
{
    return osError ? std::strerror(int(osError)) : "unknown error";
}

// The file's bytes, at most the input limit; false with the reason.
bool ReadLimited(const std::string& path, std::string& bytes, std::string& reason)
{
    std::error_code ec;
    // Turns away directories and the like with a clear reason. A missing path passes on purpose to
    // Open below, which supplies the system's own error text.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        reason = "The path does not name a file.";
        return false;
    }
    CFile file;
    CFileException error;
    if (!file.Open(path.c_str(), CFile::modeRead, &error)) {
        reason = "The file cannot be opened: " + OsText(error.GetOsError()) + ".";
        return false;
    }
    const size_t limit = CUx_XMLDOMDocument::GetMaxInputSize();
    try {
        if (file.GetLength() > limit) {
            reason = "The file is larger than the limit of " + std::to_string(limit) + " bytes.";
            return false;
        }
        char buf[65536];
        for (unsigned int n; (n = file.Read(buf, sizeof buf)) > 0;) {
            // The length tested above may no longer hold if the file grows while it is read, so
            // the running total is tested too, before the append.
            if (bytes.size() + n > limit) {
                reason = "The file is larger than the limit of " + std::to_string(limit) + " bytes.";
                return false;
            }
            bytes.append(buf, n);
        }
    } catch (const CFileException& e) {
        reason = "The file cannot be read: " + OsText(e.GetOsError()) + ".";
        return false;
    }
    return true;
}

// The whole document or the old file stays, never a cut one.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string& reason)
{
    // The exception ends here and becomes a reason text, so SaveAs can answer with an HRESULT.
    try {
        ReplaceFileAtomically(path, bytes);
    } catch (const CVarnisException& e) {
        reason = e.m_strText;
        return false;
    }
    return true;
}

// Gives null for an empty wrapper as well as for a node that is no element, so the attribute
// methods need just one test.
std::shared_ptr<Node> ElementOf(const std::shared_ptr<Node>& node)
{
    return node && node->type == uxxml::kElement ? node : nullptr;
}

} // namespace

// ---- document -------------------------------------------------------------

void CUx_XMLDOMDocument::SetMaxInputSize(size_t bytes)
{
    g_maxInputSize = bytes;
}

size_t CUx_XMLDOMDocument::GetMaxInputSize()
{
    return g_maxInputSize;
}

// Close also forgets the path, so Save fails on a new document until SaveAs or Open has set one.
HRESULT CUx_XMLDOMDocument::New()
{
    Close();
    m_pDocument = std::make_shared<Node>(uxxml::kDocument);
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::Open(std::string path)
{
    HRESULT hr = New();
    if (hr == S_OK)
        hr = LoadDocumentAsync(path);
    // The path is stored only after a successful load. A failed one leaves an empty document
    // without a path, so a later Save cannot overwrite the file that did not load.
    if (hr != S_OK)
        return hr;
    m_strPath = path;
    m_bPathKnown = 1;
    return S_OK;
}

// Despite its name it has finished loading when it returns. It needs an existing root and replaces
// it only once the parse has succeeded, so a failure keeps the old content. The stored path is not
// touched; Open sets it.
HRESULT CUx_XMLDOMDocument::LoadDocumentAsync(const std::string& path)
{
    if (!m_pDocument)
        return E_FAIL;
    CUx_XMLParseError error;
    std::string bytes;
    std::shared_ptr<Node> loaded;
    if (!ReadLimited(path, bytes, error.reason)) {
        error.errorCode = E_FAIL;
        error.url = path;
    } else {
        loaded = uxxml::Parse(bytes, path, error);
    }
    if (!loaded) {
        LogMsgLn("XML: %s not loaded (0x%08X): %s", path.c_str(), unsigned(error.errorCode), error.reason.c_str());
        // ReportError answers S_OK once the message was shown. That must become E_FAIL here, or
        // the failed load would look like a success.
        HRESULT shown = ReportError(error);
        return shown == S_OK ? E_FAIL : shown;
    }
    m_pDocument = loaded;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::ReportError(const CUx_XMLParseError& error)
{
    std::string text = error.reason;
    // The position is added only if the parser gave a line; a file that could not be read has just
    // its reason.
    if (error.line > 0) {
        char where[64];
        std::snprintf(where, sizeof where, "\nError on line %d, position %d in \"", int(error.line), int(error.linepos));
        text += where + error.url + "\".\n";
    }
    CPQMessageBox::Show(text);
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::Save(bool indent)
{
    if (!m_bPathKnown)
        return E_FAIL;
    return SaveAs(m_strPath, indent);
}

HRESULT CUx_XMLDOMDocument::SaveAs(std::string path, bool indent)
{
    if (!m_pDocument)
        return E_FAIL;
    // The line breaks and blanks are inserted as text nodes into the tree itself and stay there
    // after the save.
    if (indent) {
        for (const auto& child : std::vector<std::shared_ptr<Node>>(m_pDocument->children))
            CUx_XMLDOMNode(child).Indent("\n");
    }
    std::string reason;
    if (!WriteWhole(path, uxxml::Serialize(*m_pDocument), reason)) {
        LogMsgLn("XML: %s not saved (0x%08X): %s", path.c_str(), unsigned(E_FAIL), reason.c_str());
        return E_FAIL;
    }
    // Later calls of Save go to the new path, but only once this write has succeeded.
    m_strPath = path;
    m_bPathKnown = 1;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::Close()
{
    // Node wrappers that still hold nodes of the old tree keep those nodes alive; only the
    // document's own reference goes.
    m_pDocument.reset();
    m_strPath.clear();
    m_bPathKnown = 0;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::GetInterface(std::shared_ptr<Node>& document) const
{
    if (!m_pDocument)
        return E_FAIL;
    // Hands out the root itself, not a copy, so changes made through it reach this document.
    document = m_pDocument;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::GetDocumentNode(CUx_XMLDOMNode& node) const
{
    if (!m_pDocument)
        return E_FAIL;
    node = m_pDocument;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::AppendChild(CUx_XMLDOMNode& node)
{
    std::shared_ptr<Node> child;
    if (!m_pDocument || node.GetInterface(child) != S_OK)
        return E_FAIL;
    uxxml::Insert(m_pDocument, child, m_pDocument->children.size());
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::Attach(std::shared_ptr<Node> document)
{
    Close();
    // Anything but a document node is dropped, and the wrapper stays closed although the result is
    // S_OK. The path is gone either way.
    if (document && document->type == uxxml::kDocument)
        m_pDocument = std::move(document);
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::PersistInMemory(std::vector<uint8_t>& bytes) const
{
    if (!m_pDocument)
        return E_FAIL;
    std::string text = uxxml::Serialize(*m_pDocument);
    bytes.assign(text.begin(), text.end());
    return S_OK;
}

// Unlike LoadDocumentAsync it starts with New, so a failed load leaves an empty document and not
// the old content. Errors show no message box: the size limit is logged, and a parse error comes
// back as its code.
HRESULT CUx_XMLDOMDocument::LoadInMemory(const std::vector<uint8_t>& bytes)
{
    HRESULT hr = New();
    if (hr != S_OK)
        return hr;
    if (bytes.size() > GetMaxInputSize()) {
        LogMsgLn("XML: %zu bytes not loaded (0x%08X): larger than the limit of %zu bytes", bytes.size(),
                 unsigned(E_FAIL), GetMaxInputSize());
        return E_FAIL;
    }
    CUx_XMLParseError error;
    auto loaded = uxxml::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               "", error);
    if (!loaded)
        return error.errorCode;
    m_pDocument = loaded;
    return S_OK;
}

HRESULT CUx_XMLDOMDocument::FindFirstNode(std::string name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found)
{
    // Clearing both counters makes the search start afresh; FindNextNode continues from the count
    // that this search leaves.
    m_nSearchCount = 0;
    m_nSearchSkip = 0;
    return Search(name, start, found);
}

// Walks again from the start, but passes over as many nodes as the last search visited. If the
// match was the fifth node, the next walk tests from the sixth. The start node must be the same
// and the tree unchanged between the calls, or the count no longer fits.
HRESULT CUx_XMLDOMDocument::FindNextNode(std::string name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found)
{
    m_nSearchSkip = m_nSearchCount;
    m_nSearchCount = 0;
    return Search(name, start, found);
}

HRESULT CUx_XMLDOMDocument::Search(const std::string& name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found)
{
    if (!m_pDocument)
        return E_FAIL;
    std::shared_ptr<Node> from = m_pDocument;
    // A missing or empty start node means the whole document.
    if (start && start->IsValid())
        start->GetInterface(from);
    return Visit(from, name, found) ? S_OK : S_FALSE;
}

// Depth first, each parent before its children. The count stops at the match, which is what
// FindNextNode relies on. After a search without a match it covers all nodes, so a further
// FindNextNode finds nothing either.
bool CUx_XMLDOMDocument::Visit(const std::shared_ptr<Node>& node, const std::string& name, CUx_XMLDOMNode& found)
{
    ++m_nSearchCount;
    if (m_nSearchCount > m_nSearchSkip && uxxml::NodeName(*node) == name) {
        found = node;
        return true;
    }
    for (const auto& child : node->children)
        if (Visit(child, name, found))
            return true;
    return false;
}

// Copies names, attributes and texts recursively into target. The result is unusual: S_FALSE says
// that the node was handled as an element, while S_OK says that it was a text node, which the
// calling level has to deal with.
HRESULT CUx_XMLDOMDocument::CloneTree(CUx_XMLDOMNode& source, CUx_XMLDOMNode& target)
{
    if (!source.IsValid())
        return S_FALSE;
    std::string name;
    source.GetName(name);
    if (name == "#document") {
        // This moves the caller's own wrapper from the document node to its first child, and one
        // further if that is the xml declaration.
        source.MoveToFirstChild();
        source.GetName(name);
        if (name == "xml") {
            source.MoveToNextSibling();
            source.GetName(name);
        }
    }
    if (name == "#text")
        return S_OK;
    int32_t children = 0;
    source.GetChildCount(children);
    std::string text;
    // The text is taken only from nodes without children; otherwise the loop over the children
    // brings it in.
    if (children == 0)
        source.GetText(text);
    // Create asks only for a valid document and does not tie the new node to it, so a temporary
    // one will do.
    CUx_XMLDOMDocument scratch;
    scratch.New();
    target.Create(scratch, name, text);
    int32_t attributes = 0;
    if (source.GetAttributeCount(attributes) == S_OK) {
        for (int32_t i = 0; i < attributes; ++i) {
            std::string an, av;
            source.GetAttributeName(i, an);
            source.GetAttributeValue(i, av);
            target.SetAttribute(an, av);
        }
    }
    for (int32_t i = 0; i < children; ++i) {
        // Create builds the kind of node the wrapper was set up for, so the copy has to start as
        // an element.
        CUx_XMLDOMNode child, copy(CUx_XMLDOMNode::NODE_ELEMENT);
        source.GetChild(i, child);
        if (CloneTree(child, copy) == S_FALSE) {
            target.AppendChild(copy);
        } else {
            // The child was a text node, so the text is fetched through its parent.
            std::string whole;
            source.GetText(whole);
            target.SetText(whole);
        }
    }
    return S_FALSE;
}

// ---- node -----------------------------------------------------------------

CUx_XMLDOMNode& CUx_XMLDOMNode::operator=(std::shared_ptr<Node> node)
{
    m_pNode = std::move(node);
    // The kind decides what a later Create builds. It goes back to element whatever type the
    // assigned node has.
    m_nNodeType = NODE_ELEMENT;
    return *this;
}

HRESULT CUx_XMLDOMNode::GetInterface(std::shared_ptr<Node>& node) const
{
    if (!m_pNode)
        return E_FAIL;
    node = m_pNode;
    return S_OK;
}

HRESULT CUx_XMLDOMNode::Release()
{
    // Drops this wrapper's reference only; a node that belongs to a tree stays in it.
    m_pNode.reset();
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetName(std::string& name) const
{
    if (!m_pNode)
        return E_FAIL;
    name = uxxml::NodeName(*m_pNode);
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetText(std::string& text) const
{
    if (!m_pNode)
        return E_FAIL;
    text = uxxml::NodeText(*m_pNode);
    return S_OK;
}

// On an element this replaces all children, child elements included, by a single text node. Other
// nodes just store the text as their value, and a document node refuses it.
HRESULT CUx_XMLDOMNode::SetText(const std::string& text)
{
    if (!m_pNode || m_pNode->type == uxxml::kDocument)
        return E_FAIL;
    if (m_pNode->type != uxxml::kElement) {
        m_pNode->value = text;
        return S_OK;
    }
    // Loops over a copy, because Detach changes the list of children.
    for (const auto& c : std::vector<std::shared_ptr<Node>>(m_pNode->children))
        uxxml::Detach(c);
    // An empty text leaves the element without children rather than with an empty text node.
    if (!text.empty())
        uxxml::Insert(m_pNode, std::make_shared<Node>(uxxml::kText, "", text), 0);
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetChildCount(int32_t& count) const
{
    if (!m_pNode)
        return E_FAIL;
    count = int32_t(m_pNode->children.size());
    return S_OK;
}

// The index counts child nodes of every type, so text and comments between elements take up
// positions too.
HRESULT CUx_XMLDOMNode::GetChild(int32_t index, CUx_XMLDOMNode& child) const
{
    if (!m_pNode || index < 0 || size_t(index) >= m_pNode->children.size())
        return E_FAIL;
    child = m_pNode->children[size_t(index)];
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetAttributeCount(int32_t& count) const
{
    auto e = ElementOf(m_pNode);
    if (!e)
        return E_FAIL;
    count = int32_t(e->attributes.size());
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetAttributeName(int32_t index, std::string& name) const
{
    auto e = ElementOf(m_pNode);
    if (!e || index < 0 || size_t(index) >= e->attributes.size())
        return E_FAIL;
    name = e->attributes[size_t(index)].first;
    return S_OK;
}

HRESULT CUx_XMLDOMNode::GetAttributeValue(int32_t index, std::string& value) const
{
    auto e = ElementOf(m_pNode);
    if (!e || index < 0 || size_t(index) >= e->attributes.size())
        return E_FAIL;
    value = e->attributes[size_t(index)].second;
    return S_OK;
}

// A missing attribute gives S_FALSE and leaves value as it was, so a caller can set a default
// beforehand.
HRESULT CUx_XMLDOMNode::GetAttribute(std::string name, std::string& value) const
{
    auto e = ElementOf(m_pNode);
    if (!e)
        return E_FAIL;
    for (const auto& [n, v] : e->attributes) {
        if (n == name) {
            value = v;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CUx_XMLDOMNode::SetAttribute(const std::string& name, const std::string& value)
{
    auto e = ElementOf(m_pNode);
    if (!e || !IsValidName(name) || !IsValidAttrValue(value))
        return E_FAIL;
    if (!uxxml::IsXmlName(name))
        return S_OK; // the tree refuses it; the wrapper does not pass that on
    // An existing attribute keeps its place and gets the new value; a new one goes to the end.
    // Names therefore stay unique within the element.
    for (auto& [n, v] : e->attributes) {
        if (n == name) {
            v = value;
            return S_OK;
        }
    }
    e->attributes.emplace_back(name, value);
    return S_OK;
}

HRESULT CUx_XMLDOMNode::SetAttribute(const std::string& name, int32_t value)
{
    if (!ElementOf(m_pNode) || !IsValidName(name))
        return E_FAIL;
    return SetAttribute(name, std::to_string(value));
}

// A rough test only, which an empty name passes. Create and SetAttribute also ask uxxml::IsXmlName
// where a real XML name is needed.
bool CUx_XMLDOMNode::IsValidName(const std::string& name)
{
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        return false;
    return name.find_first_of(" <>") == std::string::npos;
}

bool CUx_XMLDOMNode::IsValidValue(const std::string& text)
{
    return text.find_first_of("<>") == std::string::npos;
}

// XML encloses an attribute value in either kind of quote, so a value may contain one kind but not
// both.
bool CUx_XMLDOMNode::IsValidAttrValue(const std::string& text)
{
    return text.find('"') == std::string::npos || text.find('\'') == std::string::npos;
}

// Builds a node of the wrapper's kind that belongs to no tree until it is appended. The document
// is only checked for having a root.
HRESULT CUx_XMLDOMNode::Create(CUx_XMLDOMDocument& document, const std::string& name, std::string text,
                               std::initializer_list<const char*> assignments)
{
    if (!document.IsValid() || !IsValidName(name) || !IsValidValue(text))
        return E_FAIL;
    // Arguments refused above leave the old node in place; a failure from here on leaves the
    // wrapper empty.
    m_pNode.reset();
    switch (m_nNodeType) {
    case uxxml::kElement:
    case uxxml::kProcessingInstruction:
        if (!uxxml::IsXmlName(name))
            return E_FAIL;
        m_pNode = std::make_shared<Node>(m_nNodeType, name);
        break;
    case uxxml::kText:
    case uxxml::kCData:
    case uxxml::kComment: m_pNode = std::make_shared<Node>(m_nNodeType); break;
    default: return E_FAIL;
    }
    if (!text.empty())
        SetText(text);
    // Each entry has the form name=value and is split at the first equals sign, so "id=a=b" sets
    // id to "a=b". A null pointer or an entry without a usable name ends the list.
    for (const char* a : assignments) {
        if (!a)
            break;
        const char* eq = std::strchr(a, '=');
        std::string attr = eq ? std::string(a, eq) : std::string();
        if (attr.empty() || !IsValidName(attr))
            break;
        SetAttribute(attr, std::string(eq + 1));
    }
    return S_OK;
}

HRESULT CUx_XMLDOMNode::AppendChild(CUx_XMLDOMNode& child)
{
    if (!m_pNode || !child.m_pNode)
        return E_FAIL;
    uxxml::Insert(m_pNode, child.m_pNode, m_pNode->children.size());
    return S_OK;
}

// Takes the node out of its parent and empties this wrapper. A node without a parent gives E_FAIL
// and stays held.
HRESULT CUx_XMLDOMNode::Remove()
{
    if (!m_pNode || !m_pNode->parent.lock())
        return E_FAIL;
    uxxml::Detach(m_pNode);
    m_pNode.reset();
    return S_OK;
}

HRESULT CUx_XMLDOMNode::ReplaceWith(CUx_XMLDOMNode& node)
{
    if (!m_pNode || !node.m_pNode)
        return E_FAIL;
    auto parent = m_pNode->parent.lock();
    // The position has to be taken before Detach, after which the node has none.
    auto index = uxxml::IndexInParent(*m_pNode);
    if (!parent || !index)
        return E_FAIL;
    // Without this exit the node would be detached first and then inserted as its own replacement.
    if (node.m_pNode == m_pNode)
        return S_OK;
    uxxml::Detach(m_pNode);
    if (!uxxml::Insert(parent, node.m_pNode, *index)) {
        uxxml::Insert(parent, m_pNode, *index); // put the old node back
        return E_FAIL;
    }
    // From here on the wrapper stands on the new node.
    m_pNode = node.m_pNode;
    return S_OK;
}

HRESULT CUx_XMLDOMNode::CloneTo(CUx_XMLDOMNode& copy) const
{
    if (!m_pNode)
        return E_FAIL;
    copy = uxxml::DeepCopy(*m_pNode);
    return S_OK;
}

// With no target the wrapper stays where it is and S_FALSE is returned, so a loop over siblings
// can end on that result and still hold the last node.
HRESULT CUx_XMLDOMNode::MoveTo(std::shared_ptr<Node> node)
{
    if (!node)
        return S_FALSE;
    *this = std::move(node);
    return S_OK;
}

HRESULT CUx_XMLDOMNode::MoveToFirstChild()
{
    if (!m_pNode)
        return E_FAIL;
    return MoveTo(m_pNode->children.empty() ? nullptr : m_pNode->children.front());
}

HRESULT CUx_XMLDOMNode::MoveToParent()
{
    if (!m_pNode)
        return E_FAIL;
    return MoveTo(m_pNode->parent.lock());
}

HRESULT CUx_XMLDOMNode::MoveToPreviousSibling()
{
    if (!m_pNode)
        return E_FAIL;
    auto parent = m_pNode->parent.lock();
    auto index = uxxml::IndexInParent(*m_pNode);
    // The test for index 0 comes before the subtraction, which would wrap on the unsigned index.
    return MoveTo(parent && index && *index > 0 ? parent->children[*index - 1] : nullptr);
}

// Siblings are nodes of any type, so a step from an element may land on text or a comment.
HRESULT CUx_XMLDOMNode::MoveToNextSibling()
{
    if (!m_pNode)
        return E_FAIL;
    auto parent = m_pNode->parent.lock();
    auto index = uxxml::IndexInParent(*m_pNode);
    return MoveTo(parent && index && *index + 1 < parent->children.size() ? parent->children[*index + 1] : nullptr);
}

HRESULT CUx_XMLDOMNode::GetBinary(std::vector<uint8_t>& bytes) const
{
    std::string text;
    HRESULT hr = GetText(text);
    if (hr != S_OK)
        return hr;
    bytes = DecodeBinary(text);
    return S_OK;
}

HRESULT CUx_XMLDOMNode::SetBinary(const std::vector<uint8_t>& bytes)
{
    return SetText(EncodeBinary(bytes));
}

HRESULT CUx_XMLDOMNode::CreateBinary(CUx_XMLDOMDocument& document, const std::string& name,
                                     const std::vector<uint8_t>& bytes,
                                     std::initializer_list<const char*> assignments)
{
    // Creates without the assignments and handles them below under a different rule: an entry
    // without an equals sign is skipped here, while Create stops at it.
    HRESULT hr = Create(document, name, EncodeBinary(bytes));
    if (hr != S_OK)
        return hr;
    for (const char* a : assignments) {
        if (!a)
            break;
        const char* eq = std::strchr(a, '=');
        if (eq)
            SetAttribute(std::string(a, eq), std::string(eq + 1));
    }
    return S_OK;
}

HRESULT CUx_XMLDOMNode::CreateProcessingInstruction(CUx_XMLDOMDocument& document, const std::string& target,
                                                    const std::string& data)
{
    std::shared_ptr<Node> doc;
    if (document.GetInterface(doc) != S_OK || !uxxml::IsXmlName(target))
        return E_FAIL;
    auto pi = std::make_shared<Node>(uxxml::kProcessingInstruction, target, data);
    // The instruction goes behind the nodes already there, so an xml declaration has to be created
    // before the root element. The wrapper changes only if the insertion succeeded.
    if (!uxxml::Insert(doc, pi, doc->children.size()))
        return E_FAIL;
    *this = pi;
    return S_OK;
}

// The prefix is a line break plus the blanks of this node's own level. With "\n", each child gets
// "\n    " in front of it, and "\n" goes before the closing tag. Nodes without children stay as
// they are.
HRESULT CUx_XMLDOMNode::Indent(const std::string& prefix)
{
    if (!m_pNode || m_pNode->children.empty())
        return S_OK;
    const std::string childPrefix = prefix + "    ";
    // A copy, since the insertions below change the node's own list and the new text nodes must
    // not be visited.
    const std::vector<std::shared_ptr<Node>> children = m_pNode->children;
    for (const auto& c : children)
        CUx_XMLDOMNode(c).Indent(childPrefix);
    for (const auto& c : children) {
        // The position is looked up each time, because every insertion shifts the rest: the second
        // child moves from index 1 to 2 once the first has its text.
        if (auto index = uxxml::IndexInParent(*c))
            uxxml::Insert(m_pNode, std::make_shared<Node>(uxxml::kText, "", childPrefix), *index);
    }
    uxxml::Insert(m_pNode, std::make_shared<Node>(uxxml::kText, "", prefix), m_pNode->children.size());
    return S_OK;
}

// Writes each byte as a percent sign and two lower-case hex digits, so 10 becomes "%0a". The
// output has three characters per byte, and buf needs a fourth for the terminating null.
std::string CUx_XMLDOMNode::EncodeBinary(const std::vector<uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02x", unsigned{b});
        out += buf;
    }
    return out;
}

// The reverse of EncodeBinary, but it also takes plain characters as bytes: "A%0aB" gives 65, 10,
// 66. A percent sign without two hex digits behind it stands for itself.
std::vector<uint8_t> CUx_XMLDOMNode::DecodeBinary(const std::string& text)
{
    // The bounds test lets a text end in "%" or "%4" without a read past its end. The cast is
    // needed because isxdigit must not be given a negative char.
    auto hex = [&](size_t i) { return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            out.push_back(uint8_t(value));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out.push_back(uint8_t(text[i]));
        }
    }
    return out;
}
