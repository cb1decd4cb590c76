#pragma once
// The archive's XML documents (project file, measuring-point file version 1):
// a document and its nodes over our own small DOM, parsed and written with
// pugixml. Results are COM result codes; nothing throws. No document type
// declarations, no external entities, no network; input over the size limit
// is refused.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

namespace uxxml {
struct Node; // one node of a tree, shared by every object that holds it
}

// What a failed load reports.
struct CUx_XMLParseError {
    HRESULT errorCode = 0;
    std::string url;
    std::string reason;
    int32_t line = 0;    // from 1; 0 when the error has no place in the file
    int32_t linepos = 0; // from 1
};

class CUx_XMLDOMNode;

class CUx_XMLDOMDocument {
public:
    CUx_XMLDOMDocument() = default;
    virtual ~CUx_XMLDOMDocument() = default;
    CUx_XMLDOMDocument(const CUx_XMLDOMDocument&) = delete;
    CUx_XMLDOMDocument& operator=(const CUx_XMLDOMDocument&) = delete;

    // Input larger than this is refused (default 64 MiB); process-wide.
    static void SetMaxInputSize(size_t bytes);
    static size_t GetMaxInputSize();
    // Elements nested deeper than this are refused.
    static constexpr int kMaxDepth = 1000;

    HRESULT New();
    HRESULT Open(std::string path);
    HRESULT LoadDocumentAsync(const std::string& path);
    // Shows the reason (and the line and position when it has one).
    HRESULT ReportError(const CUx_XMLParseError& error);
    HRESULT Save(bool indent);
    HRESULT SaveAs(std::string path, bool indent);
    HRESULT Close();
    bool IsValid() const { return m_pDocument != nullptr; }
    HRESULT GetInterface(std::shared_ptr<uxxml::Node>& document) const;
    HRESULT GetDocumentNode(CUx_XMLDOMNode& node) const;
    HRESULT AppendChild(CUx_XMLDOMNode& node);
    HRESULT Attach(std::shared_ptr<uxxml::Node> document);
    HRESULT PersistInMemory(std::vector<uint8_t>& bytes) const;
    HRESULT LoadInMemory(const std::vector<uint8_t>& bytes);
    // Depth first from `start` (the document when null): 0 and the node, or 1.
    HRESULT FindFirstNode(std::string name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found);
    HRESULT FindNextNode(std::string name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found);
    // Copies the source element and its descendants into `target`: 0 for a
    // text node, else 1. The source object moves past a document node.
    static HRESULT CloneTree(CUx_XMLDOMNode& source, CUx_XMLDOMNode& target);

    const std::string& GetPath() const { return m_strPath; }
    bool IsPathKnown() const { return m_bPathKnown != 0; }

private:
    HRESULT Search(const std::string& name, const CUx_XMLDOMNode* start, CUx_XMLDOMNode& found);
    bool Visit(const std::shared_ptr<uxxml::Node>& node, const std::string& name, CUx_XMLDOMNode& found);

    int m_bPathKnown = 0;
    std::string m_strPath;
    std::shared_ptr<uxxml::Node> m_pDocument;
    int m_nSearchCount = 0;
    int m_nSearchSkip = 0;
};

class CUx_XMLDOMNode {
public:
    static constexpr int NODE_ELEMENT = 1;

    explicit CUx_XMLDOMNode(int nodeType = NODE_ELEMENT) : m_nNodeType(nodeType) {}
    explicit CUx_XMLDOMNode(std::shared_ptr<uxxml::Node> node) : m_pNode(std::move(node)) {}
    virtual ~CUx_XMLDOMNode() = default;
    CUx_XMLDOMNode(const CUx_XMLDOMNode&) = default;
    CUx_XMLDOMNode& operator=(const CUx_XMLDOMNode&) = default;
    // Stands for `node` from now on (node type 1).
    CUx_XMLDOMNode& operator=(std::shared_ptr<uxxml::Node> node);

    bool IsValid() const { return m_pNode != nullptr; }
    HRESULT GetInterface(std::shared_ptr<uxxml::Node>& node) const;
    HRESULT Release();
    void SetNodeType(int nodeType) { m_nNodeType = nodeType; }

    HRESULT GetName(std::string& name) const;
    HRESULT GetText(std::string& text) const;
    HRESULT SetText(const std::string& text);
    HRESULT GetChildCount(int32_t& count) const;
    HRESULT GetChild(int32_t index, CUx_XMLDOMNode& child) const;
    HRESULT GetAttributeCount(int32_t& count) const;
    HRESULT GetAttributeName(int32_t index, std::string& name) const;
    HRESULT GetAttributeValue(int32_t index, std::string& value) const;
    // 0, or 1 when there is no such attribute (`value` unchanged).
    HRESULT GetAttribute(std::string name, std::string& value) const;
    HRESULT SetAttribute(const std::string& name, const std::string& value);
    HRESULT SetAttribute(const std::string& name, int32_t value);

    // No blank, "<" or ">", and no leading digit.
    static bool IsValidName(const std::string& name);
    // No "<" and no ">".
    static bool IsValidValue(const std::string& text);
    // Not both kinds of quotes.
    static bool IsValidAttrValue(const std::string& text);

    // A new node of the document, not yet in its tree. `assignments` are
    // "name=value" texts; a null entry, or one without "=", with an empty or
    // invalid name, ends the list.
    HRESULT Create(CUx_XMLDOMDocument& document, const std::string& name, std::string text,
                   std::initializer_list<const char*> assignments = {});
    HRESULT AppendChild(CUx_XMLDOMNode& child);
    HRESULT Remove();
    HRESULT ReplaceWith(CUx_XMLDOMNode& node);
    HRESULT CloneTo(CUx_XMLDOMNode& copy) const;
    HRESULT MoveToFirstChild();
    HRESULT MoveToParent();
    HRESULT MoveToPreviousSibling();
    HRESULT MoveToNextSibling();

    HRESULT GetBinary(std::vector<uint8_t>& bytes) const;
    HRESULT SetBinary(const std::vector<uint8_t>& bytes);
    HRESULT CreateBinary(CUx_XMLDOMDocument& document, const std::string& name,
                         const std::vector<uint8_t>& bytes,
                         std::initializer_list<const char*> assignments = {});
    HRESULT CreateProcessingInstruction(CUx_XMLDOMDocument& document, const std::string& target,
                                        const std::string& data);
    // Each child on a line of its own, four blanks deeper than `prefix`.
    HRESULT Indent(const std::string& prefix);

    // "%" and two lower-case hexadecimal digits per byte.
    static std::string EncodeBinary(const std::vector<uint8_t>& bytes);
    // A "%" not followed by two hexadecimal digits stands for itself.
    static std::vector<uint8_t> DecodeBinary(const std::string& text);

private:
    HRESULT MoveTo(std::shared_ptr<uxxml::Node> node);

    std::shared_ptr<uxxml::Node> m_pNode;
    int m_nNodeType = NODE_ELEMENT;
};
