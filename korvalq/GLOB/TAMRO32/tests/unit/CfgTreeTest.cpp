// Nodes and the manager's registrations.
#include "common/TestComponents.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgData.h"
#include "Tamro32/cfg/XCfgManager.h"

#include "platform/res/ResourceChain.h"

#include <gtest/gtest.h>

using namespace tamrotest;

namespace {

// Counts the pages made.
class Node : public XCfgData {
public:
    // The name comes first here although the base takes the id first, so Node("Netz") needs no id
    // and Node(nullptr, 5100) sets the id alone.
    explicit Node(const char* name = nullptr, unsigned id = 0) : XCfgData(id, name) {}
};

} // namespace

TEST(XCfgData, NamesFromTextStringIdOrClass)
{
    AddTestResources();
    // The text wins, then the string of the id. An id without a string (4999) and id 0 both end at
    // the class name, so a new node is never nameless.
    EXPECT_EQ(Node("Netz").GetName(), "Netz");
    EXPECT_EQ(Node(nullptr, 5100).GetName(), "Geprüfter Knoten");
    EXPECT_EQ(Node(nullptr, 4999).GetName(), "XCfgData");
    EXPECT_EQ(Node(nullptr, 0).GetName(), "XCfgData");
    Node copy(Node("Kopie"));
    EXPECT_EQ(copy.GetName(), "Kopie");
}

TEST(XCfgData, StringIdAndTextNamesAreSetApart)
{
    AddTestResources();
    Node n("alt");
    // Whichever setter ran last decides: the id replaces the text given to the constructor.
    n.SetNameId(3100);
    EXPECT_EQ(n.GetName(), "Konfiguration ändern");
    n.SetNameId(5100); // a new id loads its own text
    EXPECT_EQ(n.GetName(), "Geprüfter Knoten");
    const std::string marker = "\xFF\x1C\x0C"; // looks like the old id form
    // The bytes have to come back unchanged: a name set as text is never read as an id, whatever
    // it looks like.
    n.SetName(marker.c_str());
    EXPECT_EQ(n.GetName(), marker);
    // Unlike in the constructor, an id without a string does not fall back to the class name here
    // but gives an empty one.
    n.SetNameId(4999);
    EXPECT_EQ(n.GetName(), ""); // tried again on the next call
}

TEST(XCfgManager, UnRegisterOfAnUnlistedNodeGivesZeroYetUnregistersItsChildren)
{
    XCfgManager m;
    Node lone("lose"), child1("k1"), child2("k2"), grandchild("e");
    // lone itself is never registered; it only serves as a parent. The children are linked to it
    // and to the manager all the same.
    m.RegisterDyn(&child1, &lone);
    m.RegisterDyn(&child2, &lone);
    m.RegisterDyn(&grandchild, &child1);
    // 0 says that lone was in no list of the manager. The walk below it still runs, down to the
    // grandchild, and cuts each node's manager and parent, so no pointer to these locals stays
    // behind.
    EXPECT_EQ(m.UnRegister(&lone), 0);
    EXPECT_FALSE(lone.HasChildren());
    EXPECT_FALSE(child1.HasChildren());
    for (Node* n : {&lone, &child1, &child2, &grandchild}) {
        EXPECT_EQ(n->GetManager(), nullptr);
        EXPECT_EQ(n->GetParent(), nullptr);
    }

    Node top("oben"), below("unten");
    // The third argument renames the node while registering it, "oben" to "Oben".
    m.RegisterDyn(&top, nullptr, "Oben");
    m.RegisterDyn(&below, &top);
    EXPECT_EQ(top.GetName(), "Oben");
    // A listed node gives 1. Only top is in the dynamic list; below hangs under it and goes with
    // it.
    EXPECT_EQ(m.UnRegister(&top), 1);
    EXPECT_TRUE(m.GetDynamicList().empty());
}

TEST(XCfgManager, ReplaceTakesThePlaceAndTheChildren)
{
    XCfgManager m;
    Node root("r"), old("alt"), repl("neu"), kid("kind"), other("x");
    m.RegisterDyn(&root);
    m.RegisterDyn(&old, &root);
    m.RegisterDyn(&other, &root);
    m.RegisterDyn(&kid, &old);
    // The old node is handed back cut loose, without manager or parent. The new one takes its
    // place among the siblings, before other and not at the end, and kid now points to it.
    EXPECT_EQ(m.Replace(&old, &repl), &old);
    EXPECT_EQ(root.GetChildren(), (std::vector<XCfgData*>{&repl, &other}));
    EXPECT_EQ(repl.GetParent(), &root);
    EXPECT_EQ(repl.GetManager(), &m);
    EXPECT_EQ(kid.GetParent(), &repl);
    EXPECT_EQ(old.GetManager(), nullptr);
    EXPECT_EQ(old.GetParent(), nullptr);

    // Not found: none, yet the replacement keeps the children.
    Node stray("s"), strayKid("sk"), second("z");
    m.RegisterDyn(&strayKid, &stray);
    EXPECT_EQ(m.Replace(&stray, &second), nullptr);
    EXPECT_EQ(second.GetChildren(), std::vector<XCfgData*>{&strayKid});
    EXPECT_EQ(strayKid.GetParent(), &second);
}

TEST(XCfgManager, DefaultsByIdAreKeptOnceAndFreedByTheManager)
{
    AddTestResources();
    XCfgManager m;
    // On success (1) the manager owns the node. On 0 it stays with the caller, which is why second
    // is deleted by hand and first is not.
    auto* first = new Node("eins"); // the manager takes it
    auto* second = new Node("zwei");
    EXPECT_EQ(m.SetDefCfgData(5100, first), 1);
    // 5100 + 0x10000 is 70636, whose low 16 bits are 5100 again. The first entry is kept and the
    // later one refused.
    EXPECT_EQ(m.SetDefCfgData(5100 + 0x10000, second), 0); // the same 16-bit id
    EXPECT_EQ(m.GetDefCfgData(5100), first);
    // Registered by id, the node takes the string of that id as its name in place of "eins".
    EXPECT_EQ(first->GetName(), "Geprüfter Knoten");
    EXPECT_EQ(m.GetDefaultList(), std::vector<XCfgData*>{first});
    delete second;
    // Deletes first, so that pointer must not be used from here on.
    m.FreeAllDefCfgData();
    EXPECT_EQ(m.GetDefCfgData(5100), nullptr);
    EXPECT_TRUE(m.GetDefaultList().empty());
}

TEST(XCfgManager, TheTitleStartsAsString3100)
{
    XCfgManager m;
    EXPECT_EQ(m.GetTitle(), "Konfiguration ändern");
    // The file name replaces the title as a whole; it is not added to the text.
    m.SetConfigFileName("a.kqd");
    EXPECT_EQ(m.GetTitle(), "a.kqd");
}

TEST(Tamro32Start, GermanWithoutALanguageLibraryRunsOnTheBuiltInTextsSilently)
{
    ScopedSeams seams;
    // No library for "GR" is found, and none is needed: the built-in texts are German already. So
    // the start must neither fail nor show a message, and strings, dialogs and bitmaps must all be
    // found.
    InitTamro32DLL("GR");
    EXPECT_EQ(tamro::LoadString(3100), "Konfiguration ändern");
    EXPECT_EQ(tamro::LoadString(20000), "Der zulässige Bereich für\n%s in\n%s ist %s.");
    EXPECT_FALSE(res::ResourceChain::Instance().HasLanguageLibrary(tamro::kModuleName));
    EXPECT_TRUE(res::ResourceChain::Instance().FindDialog(3000).has_value());
    EXPECT_TRUE(res::ResourceChain::Instance().FindBitmap(3001).has_value());
    EXPECT_TRUE(res::ResourceChain::Instance().FindBitmap(3000).has_value());
    EXPECT_TRUE(seams.messages.Messages().empty());
}
