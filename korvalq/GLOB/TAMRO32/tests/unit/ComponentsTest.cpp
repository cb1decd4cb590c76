// Components and containers outside the frame: walks over the tree, export
// failures, lookups by name, what registers where.
#include "common/TestComponents.h"

#include <gtest/gtest.h>

using namespace tamrotest;

namespace {

// A component that writes (or fails to write) and says whether it has data.
class Leaf : public TvCfgComp {
public:
    // result is what Export and SendCfgPar return (0 is failure), hasData what HasConfigData says.
    // The log belongs to the test and has to outlive the leaf, so the tests declare it before the
    // tree.
    Leaf(XCfgManager* m, std::string name, std::vector<std::string>* log, int result = 1,
         int hasData = 1)
        : TvCfgComp(m), log_(log), result_(result), hasData_(hasData)
    {
        SetName(name);
    }
    int Export(const std::string&) override
    {
        log_->push_back("export " + GetName());
        return result_;
    }
    void Import(const std::string&) override { log_->push_back("import " + GetName()); }
    int SendCfgPar(Connection*) override
    {
        log_->push_back("send " + GetName());
        return result_;
    }
    int HasConfigData() override { return hasData_; }

private:
    std::vector<std::string>* log_;
    int result_, hasData_;
};

// Refuses configuration but is otherwise a full NumComp with data, so only this answer can keep it
// out of the tree.
class Hidden : public NumComp {
public:
    using NumComp::NumComp;
    int IsConfigurable() override { return 0; }
};

} // namespace

TEST(TvCfgCtr, ExportStopsAtTheFirstFailureAndSendSkipsChildrenWithoutData)
{
    XCfgManager m;
    std::vector<std::string> log;
    TvCfgCtr root(&m);
    // Nobody named it, so it carries its class name.
    EXPECT_EQ(root.GetName(), "TvCfgCtr");
    root.Add(std::make_unique<Leaf>(&m, "eins", &log));
    // This leaf both fails and has no data, which tells the two walks apart. Export asks it
    // regardless and stops there. Sending passes over it and goes on to "drei", whose 0 ends that
    // walk, so "vier" is reached by neither.
    root.Add(std::make_unique<Leaf>(&m, "zwei", &log, 0, 0));
    root.Add(std::make_unique<Leaf>(&m, "drei", &log, 0));
    root.Add(std::make_unique<Leaf>(&m, "vier", &log));
    EXPECT_EQ(root.Export("f.kqd"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"export eins", "export zwei"}));
    log.clear();
    EXPECT_EQ(root.SendCfgPar(nullptr), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"send eins", "send drei"}));
    log.clear();
    // Import has no result that could stop it, so all four leaves are called.
    root.Import("f.kqd");
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(root.ReceiveCfgPar(nullptr), 1);
}

TEST(TvCfgCtr, GetCompFindsTheFirstInTreeOrderAContainerBeforeItsChildren)
{
    XCfgManager m;
    auto root = std::make_unique<NumCtr>(&m, "Gerät");
    auto inner = std::make_unique<NumCtr>(&m, "gleich");
    auto child = std::make_unique<NumComp>(&m, "gleich");
    auto late = std::make_unique<NumComp>(&m, "spät");
    // Taken before the moves below, after which the local unique_ptrs are null and the tree owns
    // the objects.
    NumComp* lateRaw = late.get();
    NumCtr* innerRaw = inner.get();
    inner->Add(std::move(child));
    root->Add(std::move(inner));
    root->Add(std::move(late));
    // Container and child share the name; the container is met first. The comparison is exact, so
    // "Spät" does not find "spät".
    EXPECT_EQ(root->GetComp("gleich"), innerRaw);
    EXPECT_EQ(root->GetComp("spät"), lateRaw);
    EXPECT_EQ(root->GetComp("Spät"), nullptr);
    EXPECT_EQ(lateRaw->GetRoot(), root.get());
}

TEST(TvCfgComp, UnconfigurableAndDatalessComponentsStayOutOfTheRootsTree)
{
    ScopedSeams seams;
    // The log is shared by all tests of the program, so entries of earlier ones have to go first.
    RegistrationLog().clear();
    XCfgManager m;
    TvCfgCtr root(&m); // a container without data of its own
    auto hidden = std::make_unique<Hidden>(&m, "versteckt");
    auto shown = std::make_unique<NumComp>(&m, "sichtbar");
    Hidden* hiddenRaw = hidden.get();
    NumComp* shownRaw = shown.get();
    root.Add(std::move(hidden));
    root.Add(std::move(shown));
    root.Initialize();
    // Initialize reaches components that cannot be configured as well; only registration leaves
    // them out.
    EXPECT_TRUE(hiddenRaw->IsInitialized());
    EXPECT_EQ(root.GetCfgData(), nullptr);
    // Registers the nodes. hidden has data, yet its node gets no manager, and the missing node of
    // root does not keep shown from being registered.
    root.Configure("t", 0);
    EXPECT_FALSE(hiddenRaw->IsRegistered());
    EXPECT_EQ(hiddenRaw->Data()->GetManager(), nullptr);
    // The parent has no data: the child registers at the top level.
    EXPECT_EQ(m.GetDynamicList(), std::vector<XCfgData*>{shownRaw->Data()});
    EXPECT_EQ(RegistrationLog(), std::vector<std::string>{"sichtbar"});
}

TEST(TvCfgComp, DestroyingTheTreeUnregistersEveryNode)
{
    ScopedSeams seams;
    XCfgManager m;
    {
        // The block ends the tree while the manager still lives, so the check after it sees what
        // the components' destructors left behind.
        auto root = std::make_unique<NumCtr>(&m, "Gerät");
        root->Add(std::make_unique<NumComp>(&m, "A"));
        root->Initialize();
        root->Configure("t", 0);
        // One entry, not two: A's node is a child of Gerät's and not in the top-level list.
        EXPECT_EQ(m.GetDynamicList().size(), 1u);
        EXPECT_EQ(root->Data()->GetChildren().size(), 1u);
    }
    EXPECT_TRUE(m.GetDynamicList().empty());
}

TEST(TvCfgDataMgr, CancelWithoutABackupKeepsTheStorage)
{
    XCfgManager m;
    NumComp comp(&m, "A");
    comp.Initialize();
    comp.Data()->SetValue(4);
    // No Update(0) has come yet, so there is nothing to go back to: Canceled must leave the value
    // 4 and not throw the storage away.
    comp.Data()->Canceled();
    ASSERT_NE(comp.Data()->GetStorage(), nullptr);
    EXPECT_EQ(comp.Data()->Value(), 4);
    // Update(0) takes the backup, here of 4. Canceled then puts it back over the 5 and drops it,
    // so a second cancel would find none.
    comp.Data()->Update(0);
    comp.Data()->SetValue(5);
    comp.Data()->Canceled();
    EXPECT_EQ(comp.Data()->Value(), 4);
    EXPECT_EQ(comp.Data()->GetBackup(), nullptr);
}

TEST(TvCfgDataCheck, TheDefaultCheckFillsString20000)
{
    ScopedSeams seams;
    // A check made without arguments holds the texts "name", "comp" and "range", which fill the
    // three %s of string 20000 in that order.
    TvCfgDataCheck check;
    check.Show();
    ASSERT_EQ(seams.messages.Messages().size(), 1u);
    EXPECT_EQ(seams.messages.Messages()[0].text, "Der zulässige Bereich für\nname in\ncomp ist range.");
    // Placeholders within an argument are plain text: "%s%n" comes out as it went in and does not
    // swallow "b" or "c".
    TvCfgDataCheck odd("%s%n", "b", "c");
    EXPECT_EQ(odd.Text(), "Der zulässige Bereich für\n%s%n in\nb ist c.");
}

TEST(TvCfgDataMgr, TheCheckWalksThroughPlainNodesAndChecksOnlyDataManagers)
{
    XCfgManager m;
    NumComp top(&m, "oben"), deep(&m, "tief");
    top.Initialize();
    deep.Initialize();
    // A node without data management of its own. Standing between top and deep, it shows whether
    // the walk goes on through nodes it cannot check.
    struct Plain : XCfgData {
        Plain() : XCfgData(0, "schlicht") {}
    } plain;
    m.RegisterDyn(top.Data());
    m.RegisterDyn(&plain, top.Data());
    m.RegisterDyn(deep.Data(), &plain);
    EXPECT_EQ(top.Data()->CheckParamsAndPropagate(), nullptr);
    // The failure sits two levels down, below plain. The result is null when every check passes,
    // otherwise the check that failed.
    deep.Data()->failCheck = true;
    EXPECT_NE(top.Data()->CheckParamsAndPropagate(), nullptr);
    // Takes all three nodes out while they still exist; plain, declared last, is destroyed before
    // the other two.
    m.UnRegister(top.Data());
}
