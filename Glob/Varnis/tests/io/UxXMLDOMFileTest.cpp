// The XML documents on real files: saved, read back, checked by xmllint.
#include "Varnis/xml/UxXMLDOM.h"

#include "Varnis/PQMessageBox.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Collects the message boxes while it lives.
struct Messages {
    // Boxes raised after this point add their text to the vector instead of waiting for a user, so
    // a test can count and read them. The address of a member is handed over, so the object must
    // not move while it lives.
    Messages() { CPQMessageBox::RerouteMessageBoxToLogArray(&texts); }
    // Null ends the rerouting before the vector is destroyed; without it a later box would be
    // written to a dead object.
    ~Messages() { CPQMessageBox::RerouteMessageBoxToLogArray(nullptr); }
    std::vector<std::string> texts;
};

// A failing ASSERT leaves only this helper, and the calling test carries on with an incomplete
// document, so the tests check the result themselves.
void BuildProject(CUx_XMLDOMDocument& doc)
{
    ASSERT_EQ(doc.New(), S_OK);
    CUx_XMLDOMNode root, archive, folder;
    // The quotes here and the ampersand in the path below cannot stand raw in an attribute, and
    // the umlauts depend on the encoding, so reading them back tests the escaping both ways.
    ASSERT_EQ(root.Create(doc, "CVarnisArchive", "", {"Version=2", "Name=Prüfstand \"Süd\""}), S_OK);
    ASSERT_EQ(archive.Create(doc, "Archive", "", {"Path=/data/a&b", "Mode=1"}), S_OK);
    ASSERT_EQ(folder.Create(doc, "Folder", ""), S_OK);
    folder.SetAttribute("Size", 300);
    archive.AppendChild(folder);
    root.AppendChild(archive);
    ASSERT_EQ(doc.AppendChild(root), S_OK);
}

} // namespace

TEST(UxXMLDOMFile, IndentedSaveReadsBackWithTheSameChildren)
{
    testsupport::TempDir dir;
    CUx_XMLDOMDocument doc;
    BuildProject(doc);
    ASSERT_EQ(doc.SaveAs(dir / "a.PQArch", true), S_OK);
    EXPECT_TRUE(doc.IsPathKnown());
    std::string text = ReadFile(dir / "a.PQArch");
    EXPECT_NE(text.find("\n    <Archive"), std::string::npos) << text;
    // Each level is indented by four blanks, so the folder on the second level has eight; without
    // children it is written as a self-closing element.
    EXPECT_NE(text.find("\n        <Folder Size=\"300\"/>\n    </Archive>\n</CVarnisArchive>"), std::string::npos)
        << text;

    CUx_XMLDOMDocument back;
    ASSERT_EQ(back.Open(dir / "a.PQArch"), S_OK);
    EXPECT_EQ(back.GetPath(), dir / "a.PQArch");
    CUx_XMLDOMNode root;
    ASSERT_EQ(back.FindFirstNode("CVarnisArchive", nullptr, root), S_OK);
    int32_t count = 0;
    root.GetChildCount(count);
    EXPECT_EQ(count, 1); // the indentation is not kept as text
    std::string name;
    root.GetAttribute("Name", name);
    EXPECT_EQ(name, "Prüfstand \"Süd\"");
    CUx_XMLDOMNode archive;
    root.GetChild(0, archive);
    std::string path;
    archive.GetAttribute("Path", path);
    EXPECT_EQ(path, "/data/a&b");

    // Save writes to the path the document came from.
    root.SetAttribute("Version", 3);
    ASSERT_EQ(back.Save(false), S_OK);
    EXPECT_NE(ReadFile(dir / "a.PQArch").find("Version=\"3\""), std::string::npos);
}

TEST(UxXMLDOMFile, XmllintAcceptsASavedDocument)
{
    // The shell's own lookup returns 0 only if the program is found; a machine without it skips
    // the test instead of failing it.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
    testsupport::TempDir dir;
    CUx_XMLDOMDocument doc;
    BuildProject(doc);
    CUx_XMLDOMNode pi, bin, comment(8);
    // A zero byte is not allowed in XML, 0xFF is not valid UTF-8 and '<' would open a tag, so the
    // document can only pass if these bytes are written in an encoded form.
    ASSERT_EQ(bin.CreateBinary(doc, "Bin", {0, '<', 0xFF}), S_OK);
    CUx_XMLDOMNode root;
    doc.FindFirstNode("CVarnisArchive", nullptr, root);
    root.AppendChild(bin);
    // XML forbids two hyphens in a row inside a comment and a hyphen right before its end. The
    // text has both, and Create must still accept it.
    ASSERT_EQ(comment.Create(doc, "", "a -- b-"), S_OK);
    root.AppendChild(comment);
    // The data contains the very characters that end a processing instruction, so written raw they
    // would cut it short.
    ASSERT_EQ(pi.CreateProcessingInstruction(doc, "app", "x ?> y"), S_OK);
    ASSERT_EQ(doc.SaveAs(dir / "p.xml", true), S_OK);
    for (bool indent : {false, true}) {
        std::string file = dir / (indent ? "i.xml" : "r.xml");
        ASSERT_EQ(doc.SaveAs(file, indent), S_OK);
        // The option --nonet keeps xmllint off the network, --noout drops its copy of the
        // document, and the quotes keep the path one shell argument.
        int rc = std::system(("xmllint --noout --nonet '" + file + "'").c_str());
        // The value from system is a wait status, not an exit code, so it is tested for a normal
        // exit before the code is taken from it.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << ReadFile(file);
    }
}

TEST(UxXMLDOMFile, BrokenFileShowsTheReasonWithLineAndPosition)
{
    testsupport::TempDir dir;
    WriteFile(dir / "bad.xml", "<R>\n  <A>\n</R>\n");
    Messages messages;
    CUx_XMLDOMDocument doc;
    EXPECT_EQ(doc.Open(dir / "bad.xml"), E_FAIL);
    EXPECT_FALSE(doc.IsPathKnown());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("\nError on line 3, position "), std::string::npos) << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("in \"" + dir / "bad.xml" + "\".\n"), std::string::npos);

    EXPECT_EQ(doc.Open(dir / "missing.xml"), E_FAIL);
    // The messages add up over the test: one from the broken file, the second from the missing
    // one.
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_NE(messages.texts[1].find("No such file"), std::string::npos) << messages.texts[1];
    EXPECT_EQ(doc.Open(dir.Path()), E_FAIL); // a directory
}

TEST(UxXMLDOMFile, FileOverTheLimitAndDocumentTypesAreRefused)
{
    testsupport::TempDir dir;
    std::string xml = "<R>" + std::string(1000, 'x') + "</R>";
    WriteFile(dir / "big.xml", xml);
    WriteFile(dir / "dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<R>&x;</R>");
    Messages messages;
    CUx_XMLDOMDocument doc;
    size_t old = CUx_XMLDOMDocument::GetMaxInputSize();
    // The file has 3 + 1000 + 4 = 1007 bytes, so a limit of 1006 is the largest that still refuses
    // it.
    CUx_XMLDOMDocument::SetMaxInputSize(xml.size() - 1);
    HRESULT over = doc.Open(dir / "big.xml");
    // The limit is static and so holds for other documents in the process too; it is put back
    // before the checks, and the same file then opens.
    CUx_XMLDOMDocument::SetMaxInputSize(old);
    EXPECT_EQ(over, E_FAIL);
    EXPECT_EQ(doc.Open(dir / "big.xml"), S_OK);

    EXPECT_EQ(doc.Open(dir / "dtd.xml"), E_FAIL);
    // Three files were opened but only two messages came, as the successful Open in between adds
    // none.
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_NE(messages.texts[0].find("limit"), std::string::npos) << messages.texts[0];
    EXPECT_NE(messages.texts[1].find("Document type"), std::string::npos) << messages.texts[1];
    EXPECT_NE(messages.texts[1].find("line 2"), std::string::npos) << messages.texts[1];
}

TEST(UxXMLDOMFile, WindowsCodePageFileIsReadAndWrittenAsUtf8)
{
    testsupport::TempDir dir;
    // In windows-1252 the byte FC is ü and 80 is the euro sign. The literal is split after \xfc
    // because the following f is a hexadecimal digit and would be taken into the escape.
    WriteFile(dir / "old.PQArch", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<R Name=\"Pr\xfc" "f \x80\"/>");
    CUx_XMLDOMDocument doc;
    ASSERT_EQ(doc.Open(dir / "old.PQArch"), S_OK);
    CUx_XMLDOMNode r;
    doc.FindFirstNode("R", nullptr, r);
    std::string name;
    r.GetAttribute("Name", name);
    EXPECT_EQ(name, "Prüf €");
    ASSERT_EQ(doc.SaveAs(dir / "new.PQArch", false), S_OK);
    EXPECT_EQ(ReadFile(dir / "new.PQArch"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R Name=\"Prüf €\"/>");
}

TEST(UxXMLDOMFile, FailedSaveKeepsThePath)
{
    testsupport::TempDir dir;
    CUx_XMLDOMDocument doc;
    BuildProject(doc);
    ASSERT_EQ(doc.SaveAs(dir / "a.xml", false), S_OK);
    // The parent folders do not exist and SaveAs does not create them, so the save fails.
    EXPECT_EQ(doc.SaveAs(dir / "no/such/dir/b.xml", false), E_FAIL);
    EXPECT_EQ(doc.GetPath(), dir / "a.xml");
}
