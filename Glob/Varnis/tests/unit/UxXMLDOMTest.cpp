/*
 * Exercises the XML document and node wrappers by building or loading small trees, changing them
 * through node handles and comparing the serialised text. A document needs New or a successful
 * load before nodes can be created in it, and a created node stays outside the tree until it is
 * appended. Results come as HRESULTs: S_FALSE mostly means that nothing was found, E_FAIL that the
 * call was refused. Some refused insertions still return S_OK, so those tests look at the
 * resulting text. The last tests cover the limits on input size, document types and nesting depth.
 */
#include "Varnis/xml/UxXMLDOM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the serialised document without its XML declaration, so that tests can compare bare
// elements. It uses EXPECT because the ASSERT macros of gtest need a function that returns void.
std::string Text(const CUx_XMLDOMDocument& doc)
{
    std::vector<uint8_t> bytes;
    EXPECT_EQ(doc.PersistInMemory(bytes), S_OK);
    std::string s(bytes.begin(), bytes.end());
    size_t decl = s.find("?>");
    return decl == std::string::npos ? s : s.substr(decl + 2);
}

// The node is created for this document but is not yet part of its tree; the caller has to append
// it.
CUx_XMLDOMNode Element(CUx_XMLDOMDocument& doc, const char* name)
{
    CUx_XMLDOMNode n(CUx_XMLDOMNode::NODE_ELEMENT);
    EXPECT_EQ(n.Create(doc, name, ""), S_OK);
    return n;
}

// R with the children A and B, B with the child C.
void BuildTree(CUx_XMLDOMDocument& doc)
{
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(doc.New(), S_OK);
    CUx_XMLDOMNode r = Element(doc, "R"), a = Element(doc, "A"), b = Element(doc, "B"), c = Element(doc, "C");
    b.AppendChild(c); // before B is in the tree: the node lives on its own
    r.AppendChild(a);
    r.AppendChild(b);
    ASSERT_EQ(doc.AppendChild(r), S_OK);
}

} // namespace

TEST(UxXMLDOMNode, NameAndValueChecks)
{
    EXPECT_TRUE(CUx_XMLDOMNode::IsValidName("Archive"));
    // The empty name passes the check.
    EXPECT_TRUE(CUx_XMLDOMNode::IsValidName(""));
    for (const char* bad : {"1Archive", "Ar chive", "a<b", "a>b"})
        EXPECT_FALSE(CUx_XMLDOMNode::IsValidName(bad)) << bad;
    EXPECT_FALSE(CUx_XMLDOMNode::IsValidValue("a<b"));
    EXPECT_FALSE(CUx_XMLDOMNode::IsValidValue("a>b"));
    EXPECT_TRUE(CUx_XMLDOMNode::IsValidValue("\"it's\" & more"));
    EXPECT_TRUE(CUx_XMLDOMNode::IsValidAttrValue("say \"x\""));
    EXPECT_TRUE(CUx_XMLDOMNode::IsValidAttrValue("it's"));
    // Either kind of quote is accepted alone, but not both kinds in one value.
    EXPECT_FALSE(CUx_XMLDOMNode::IsValidAttrValue("\"it's\""));
}

TEST(UxXMLDOMNode, CreateTakesAssignmentsUpToTheFirstBadOne)
{
    CUx_XMLDOMDocument doc;
    ASSERT_EQ(doc.New(), S_OK);
    CUx_XMLDOMNode n(CUx_XMLDOMNode::NODE_ELEMENT);
    // "Name=" is a valid assignment with an empty value. "=x" has no name and ends the list, so
    // "Late=1" is not reached; two attributes remain, and Create still reports S_OK.
    ASSERT_EQ(n.Create(doc, "Archive", "", {"Version=2", "Name=", "=x", "Late=1"}), S_OK);
    int32_t count = 0;
    ASSERT_EQ(n.GetAttributeCount(count), S_OK);
    EXPECT_EQ(count, 2);
    std::string v = "unchanged";
    EXPECT_EQ(n.GetAttribute("Version", v), S_OK);
    EXPECT_EQ(v, "2");
    EXPECT_EQ(n.GetAttribute("Name", v), S_OK);
    EXPECT_EQ(v, "");
    v = "unchanged";
    // Attribute names are case-sensitive, and a miss leaves the output string as it was.
    EXPECT_EQ(n.GetAttribute("version", v), S_FALSE);
    EXPECT_EQ(v, "unchanged");

    CUx_XMLDOMNode m(CUx_XMLDOMNode::NODE_ELEMENT);
    // An entry without an equals sign ends the list too, as does the null pointer further down.
    ASSERT_EQ(m.Create(doc, "Archive", "", {"Version=2", "bad", "Name=x"}), S_OK);
    m.GetAttributeCount(count);
    EXPECT_EQ(count, 1);
    CUx_XMLDOMNode stop(CUx_XMLDOMNode::NODE_ELEMENT);
    ASSERT_EQ(stop.Create(doc, "Archive", "", {"Version=2", nullptr, "Name=x"}), S_OK);
    stop.GetAttributeCount(count);
    EXPECT_EQ(count, 1);

    // The handle still holds the node from the first Create, and the refused call must not release
    // it.
    EXPECT_EQ(n.Create(doc, "1bad", ""), E_FAIL);
    EXPECT_TRUE(n.IsValid()); // a failed check leaves the node held
    EXPECT_EQ(n.Create(doc, "Ok", "a<b"), E_FAIL);
    // This document never had New called, so no node can be created in it.
    CUx_XMLDOMDocument none;
    EXPECT_EQ(n.Create(none, "Ok", ""), E_FAIL);
}

TEST(UxXMLDOMNode, AttributesAndTexts)
{
    CUx_XMLDOMDocument doc;
    ASSERT_EQ(doc.New(), S_OK);
    CUx_XMLDOMNode n = Element(doc, "E");
    EXPECT_EQ(n.SetAttribute("Count", -5), S_OK);
    std::string v;
    n.GetAttribute("Count", v);
    EXPECT_EQ(v, "-5");
    EXPECT_EQ(n.SetAttribute("Q", "\"it's\""), E_FAIL);
    // The refused value must not leave an empty attribute behind.
    EXPECT_EQ(n.GetAttribute("Q", v), S_FALSE);
    // The attribute check concerns quotes alone; angle brackets and ampersands pass and are
    // escaped on output.
    EXPECT_EQ(n.SetAttribute("Q", "say \"x\" & <y>"), S_OK);
    EXPECT_EQ(n.SetText("a<b"), S_OK); // no check
    n.GetText(v);
    EXPECT_EQ(v, "a<b");
    doc.AppendChild(n);
    EXPECT_EQ(Text(doc), "<E Count=\"-5\" Q=\"say &quot;x&quot; &amp; &lt;y>\">a&lt;b</E>");

    std::string name;
    // Indexes start at 0, so with the two attributes Count and Q, index 2 is out of range.
    EXPECT_EQ(n.GetAttributeName(2, name), E_FAIL);
    CUx_XMLDOMNode empty;
    // A handle that holds no node gives E_FAIL, not the S_FALSE of a missing attribute.
    EXPECT_EQ(empty.GetName(name), E_FAIL);
    EXPECT_EQ(empty.GetAttribute("x", v), E_FAIL);
}

TEST(UxXMLDOMNode, ChildrenAndNavigation)
{
    CUx_XMLDOMDocument doc;
    BuildTree(doc);
    CUx_XMLDOMNode node;
    ASSERT_EQ(doc.GetDocumentNode(node), S_OK);
    std::string name;
    node.GetName(name);
    EXPECT_EQ(name, "#document");
    // The Move functions change the handle itself: node now stands for R and is used as such down
    // to the end of the test.
    EXPECT_EQ(node.MoveToFirstChild(), S_OK);
    int32_t count = 0;
    node.GetChildCount(count);
    EXPECT_EQ(count, 2);
    CUx_XMLDOMNode child;
    EXPECT_EQ(node.GetChild(2, child), E_FAIL);
    EXPECT_EQ(node.GetChild(1, child), S_OK);
    child.GetName(name);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(child.MoveToPreviousSibling(), S_OK);
    // A is the first child. The failed move leaves the handle on A, so the next call can still
    // reach R.
    EXPECT_EQ(child.MoveToPreviousSibling(), S_FALSE);
    EXPECT_EQ(child.MoveToParent(), S_OK);
    child.GetName(name);
    EXPECT_EQ(name, "R");

    // No node may become its own ancestor, and a document keeps one root.
    CUx_XMLDOMNode c;
    doc.FindFirstNode("C", nullptr, c);
    // R is an ancestor of C, so the tree must stay as it is. The call reports S_OK all the same;
    // the text is what shows the refusal.
    EXPECT_EQ(c.AppendChild(node), S_OK); // not passed on
    EXPECT_EQ(Text(doc), "<R><A/><B><C/></B></R>");
    CUx_XMLDOMNode second = Element(doc, "S");
    doc.AppendChild(second);
    EXPECT_EQ(Text(doc), "<R><A/><B><C/></B></R>");

    EXPECT_EQ(c.Remove(), S_OK);
    // Remove also empties the handle, so it cannot be used for the removed node afterwards.
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(Text(doc), "<R><A/><B/></R>");
    CUx_XMLDOMNode a, x = Element(doc, "X");
    doc.FindFirstNode("A", nullptr, a);
    EXPECT_EQ(a.ReplaceWith(x), S_OK);
    EXPECT_EQ(Text(doc), "<R><X/><B/></R>");
    CUx_XMLDOMNode copy;
    node.CloneTo(copy);
    // The clone has to be independent: an attribute set on it must not show up in the document.
    copy.SetAttribute("copy", "1");
    EXPECT_EQ(Text(doc), "<R><X/><B/></R>");
}

TEST(UxXMLDOMDocument, IndentedLayout)
{
    CUx_XMLDOMDocument plain;
    BuildTree(plain);
    EXPECT_EQ(Text(plain), "<R><A/><B><C/></B></R>");

    CUx_XMLDOMDocument doc;
    BuildTree(doc);
    CUx_XMLDOMNode r;
    doc.FindFirstNode("R", nullptr, r);
    // The argument is the line break placed before R's own end tag; each level below adds four
    // spaces. Without this call the output stays on one line, as for the first document.
    r.Indent("\n");
    EXPECT_EQ(Text(doc), "<R>\n    <A/>\n    <B>\n        <C/>\n    </B>\n</R>");
}

TEST(UxXMLDOMDocument, SaveNeedsAKnownPath)
{
    CUx_XMLDOMDocument doc;
    EXPECT_EQ(doc.SaveAs("/nonexistent/x.xml", false), E_FAIL); // no document
    ASSERT_EQ(doc.New(), S_OK);
    // New gives the document no path, so Save has no target.
    EXPECT_EQ(doc.Save(false), E_FAIL);
    EXPECT_FALSE(doc.IsPathKnown());
}

TEST(UxXMLDOMDocument, FindFirstAndNext)
{
    CUx_XMLDOMDocument doc;
    std::string xml = "<R><P n='1'/><Q><P n='2'/></Q></R>";
    ASSERT_EQ(doc.LoadInMemory(std::vector<uint8_t>(xml.begin(), xml.end())), S_OK);
    CUx_XMLDOMNode found;
    EXPECT_EQ(doc.FindFirstNode("Missing", nullptr, found), S_FALSE);
    // Asking for the next node after a failed first search is allowed and also reports S_FALSE.
    EXPECT_EQ(doc.FindNextNode("Missing", nullptr, found), S_FALSE);
    EXPECT_FALSE(found.IsValid());
    std::string n;
    ASSERT_EQ(doc.FindFirstNode("P", nullptr, found), S_OK);
    found.GetAttribute("n", n);
    EXPECT_EQ(n, "1");
    // The search goes on in document order and descends into Q, so it finds a P at another depth.
    ASSERT_EQ(doc.FindNextNode("P", nullptr, found), S_OK);
    found.GetAttribute("n", n);
    EXPECT_EQ(n, "2");
    EXPECT_EQ(doc.FindNextNode("P", nullptr, found), S_FALSE);
}

TEST(UxXMLDOMDocument, CloneTreeSkipsTheDeclaration)
{
    CUx_XMLDOMDocument doc;
    std::string xml = "<?xml version='1.0'?><R a='1'><S>text</S><T/></R>";
    ASSERT_EQ(doc.LoadInMemory(std::vector<uint8_t>(xml.begin(), xml.end())), S_OK);
    CUx_XMLDOMNode source, target;
    doc.GetDocumentNode(source);
    // The document node has two children, the declaration and R. S_FALSE tells that the
    // declaration was skipped; the target is still usable and holds R.
    EXPECT_EQ(CUx_XMLDOMDocument::CloneTree(source, target), S_FALSE);
    std::string name;
    target.GetName(name);
    EXPECT_EQ(name, "R");
    CUx_XMLDOMDocument out;
    out.New();
    // The cloned tree goes into a different document from the one it was read from.
    out.AppendChild(target);
    EXPECT_EQ(Text(out), "<R a=\"1\"><S>text</S><T/></R>");
}

TEST(UxXMLDOMNode, BinaryAsText)
{
    // Every byte becomes a percent sign and two lower-case hex digits, even those that would be
    // printable.
    EXPECT_EQ(CUx_XMLDOMNode::EncodeBinary({0x00, 0x0A, 0xFF}), "%00%0a%ff");
    EXPECT_EQ(CUx_XMLDOMNode::DecodeBinary("%00%0a%ff"), (std::vector<uint8_t>{0x00, 0x0A, 0xFF}));
    // Decoding is more lenient than encoding: characters outside an escape stand for themselves,
    // so "AB%41" gives 0x41, 0x42, 0x41.
    EXPECT_EQ(CUx_XMLDOMNode::DecodeBinary("AB%41"), (std::vector<uint8_t>{0x41, 0x42, 0x41}));
    // An escape cut short is kept as plain characters.
    EXPECT_EQ(CUx_XMLDOMNode::DecodeBinary("%4"), (std::vector<uint8_t>{'%', '4'}));
    CUx_XMLDOMDocument doc;
    doc.New();
    CUx_XMLDOMNode n;
    ASSERT_EQ(n.CreateBinary(doc, "Bin", {1, 2, 250}, {"Kind=raw"}), S_OK);
    std::vector<uint8_t> back;
    n.GetBinary(back);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 250}));
    std::string kind;
    n.GetAttribute("Kind", kind);
    EXPECT_EQ(kind, "raw");
}

TEST(UxXMLDOMDocument, MemoryInputOverTheLimitIsRefused)
{
    CUx_XMLDOMDocument doc;
    std::string xml = "<R>" + std::string(100, 'x') + "</R>";
    std::vector<uint8_t> bytes(xml.begin(), xml.end());
    // The limit is static and applies to all documents in the process, so the old value is put
    // back before the results are checked.
    size_t old = CUx_XMLDOMDocument::GetMaxInputSize();
    EXPECT_EQ(old, size_t{64} << 20);
    // One byte less than the input must refuse it; a limit equal to its size must accept it.
    CUx_XMLDOMDocument::SetMaxInputSize(bytes.size() - 1);
    HRESULT over = doc.LoadInMemory(bytes);
    CUx_XMLDOMDocument::SetMaxInputSize(bytes.size());
    HRESULT at = doc.LoadInMemory(bytes);
    CUx_XMLDOMDocument::SetMaxInputSize(old);
    EXPECT_EQ(over, E_FAIL);
    EXPECT_EQ(at, S_OK);
}

TEST(UxXMLDOMDocument, NoDocumentTypeDeclarationsAndNoEntities)
{
    // An entity that names a file, an external document type and an entity built from another:
    // each makes the whole load fail, rather than just being left unexpanded.
    const char* cases[] = {
        "<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><R>&x;</R>",
        "<!DOCTYPE R SYSTEM \"http://127.0.0.1:9/r.dtd\"><R/>",
        "<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><R>&b;</R>",
    };
    for (const char* xml : cases) {
        CUx_XMLDOMDocument doc;
        std::string s = xml;
        EXPECT_EQ(doc.LoadInMemory(std::vector<uint8_t>(s.begin(), s.end())), E_FAIL) << xml;
    }
    // An undeclared entity reference is not expanded either.
    CUx_XMLDOMDocument doc;
    std::string s = "<R>&x;</R>";
    // The parser may refuse the reference or keep it; if it loads, the text must still hold the
    // reference literally.
    if (doc.LoadInMemory(std::vector<uint8_t>(s.begin(), s.end())) == S_OK) {
        CUx_XMLDOMNode r;
        doc.FindFirstNode("R", nullptr, r);
        std::string text;
        r.GetText(text);
        EXPECT_EQ(text, "&x;");
    }
}

TEST(UxXMLDOMDocument, DeepNestingIsRefused)
{
    // One level more than allowed.
    std::string deep;
    for (int i = 0; i < CUx_XMLDOMDocument::kMaxDepth + 1; ++i)
        deep += "<a>";
    for (int i = 0; i < CUx_XMLDOMDocument::kMaxDepth + 1; ++i)
        deep += "</a>";
    CUx_XMLDOMDocument doc;
    EXPECT_EQ(doc.LoadInMemory(std::vector<uint8_t>(deep.begin(), deep.end())), E_FAIL);
    // Drops the first "<a>" (3 characters) and the last "</a>" (4), 7 in all, which leaves exactly
    // kMaxDepth levels. That depth must still load.
    std::string ok = deep.substr(3, deep.size() - 7);
    EXPECT_EQ(doc.LoadInMemory(std::vector<uint8_t>(ok.begin(), ok.end())), S_OK);
}
