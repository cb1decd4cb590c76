/*
 * Tests the tree list at three depths: the flat model that holds a tree as rows with levels, the
 * delegate that paints a row, and the list box that turns keys into notifications. Expand inserts
 * children behind their entry and Collapse takes the whole subtree out, so row numbers shift after
 * each of them and the tests count on the shifted rows. Bitmap strips come from a resource module
 * that the fixture registers. The last test feeds configuration nodes through the same model.
 */
#include "Tamro32/ui/TreeListBox.h"

#include "Tamro32/cfg/XCfgData.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/XCfgDataInfo.h"

#include "Bitmaps.h"

#include "platform/res/Resources.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A minimal entry whose name, child flag and strip id are set by the test. Equality goes by name,
// and an entry of another type is never equal because the cast yields null.
struct Named : TreeLBInfo {
    Named(std::string n, int children = 0, uint16_t id = 0) : name(std::move(n)), kids(children), bitmapId(id) {}
    std::string GetName() const override { return name; }
    uint16_t GetID() const override { return bitmapId; }
    int HasChildren() const override { return kids; }
    int IsEqual(const TreeLBInfo* other) const override
    {
        auto* n = dynamic_cast<const Named*>(other);
        return n && n->name == name;
    }
    std::string name;
    int kids;
    uint16_t bitmapId;
};

std::vector<std::unique_ptr<TreeLBInfo>> Entries(std::initializer_list<const char*> names, int children = 0)
{
    std::vector<std::unique_ptr<TreeLBInfo>> v;
    for (const char* n : names)
        v.push_back(std::make_unique<Named>(n, children));
    return v;
}

std::vector<std::string> Names(const TreeListModel& m)
{
    std::vector<std::string> v;
    for (int i = 0; i < m.Count(); ++i)
        v.push_back(m.Entry(i)->GetName());
    return v;
}

// Three images over their masks: the upper half red, green and blue with a
// black first row; the mask (lower half) white on that row (the background
// shows) and black elsewhere.
const QRgb kImageColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
// Builds a 4-bit bitmap whose pixels are indices into the table. Image columns are 16 px wide: x =
// 40, y = 5 gives 1 + 2 = 3, blue. In the lower half, row 16 gets index 4 (white) and the rows
// below it index 0.
std::vector<uint8_t> Strip(int width = 48, int height = 32)
{
    const std::vector<QRgb> table = {qRgb(0, 0, 0), kImageColours[0], kImageColours[1], kImageColours[2],
                                     qRgb(255, 255, 255)};
    return tamrotest::Bmp(width, height, 4, table, [](int x, int y) -> uint32_t {
        if (y < 16)
            return y == 0 ? 0 : 1 + (x / 16) % 3;
        return y == 16 ? 4 : 0;
    });
}

constexpr unsigned kOwnStrip = 4100, kWrongSize = 4101;

struct TreeListFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        ASSERT_TRUE(module.Registered());
    }
    // Two strips have the 48 x 32 size; the 32 x 32 one is there to be turned down.
    tamrotest::BitmapModule module{{{TreeListBox::kDefaultStripId, Strip()},
                                    {kOwnStrip, Strip()},
                                    {kWrongSize, Strip(32, 32)}}};
};

} // namespace

TEST_F(TreeListFixture, ExpandPutsTheChildrenAfterTheEntryOneLevelDeeper)
{
    TreeListModel m;
    // Position -1 appends. The loop keeps the temporary vector alive while its entries are moved
    // out one by one.
    for (auto& e : Entries({"A", "B"}, 1))
        m.InsertEntry(-1, std::move(e));
    ASSERT_TRUE(m.Expand(0, Entries({"A1", "A2"}, 1)));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"A", "A1", "A2", "B"}));
    EXPECT_TRUE(m.Entry(0)->IsExpanded());
    // GetNext skips the children and gives the following entry of the same level, here B at row 3.
    EXPECT_EQ(m.Entry(0)->GetNext(), m.Entry(3));
    EXPECT_EQ(m.Entry(2)->GetParent(), m.Entry(0));
    EXPECT_EQ(m.Entry(2)->GetLevel(), 1);
    EXPECT_EQ(m.Entry(2)->GetPath(), "A/A2");

    // The last entry has no next one; its children are appended.
    ASSERT_TRUE(m.Expand(3, Entries({"B1"})));
    EXPECT_EQ(m.Entry(3)->GetNext(), nullptr);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"A", "A1", "A2", "B", "B1"}));
    // Only five rows exist, so row 9 is refused.
    EXPECT_FALSE(m.Expand(9, Entries({"X"})));
}

TEST_F(TreeListFixture, CollapseRemovesGrandchildrenToo)
{
    TreeListModel m;
    for (auto& e : Entries({"A", "B"}, 1))
        m.InsertEntry(-1, std::move(e));
    m.Expand(0, Entries({"A1", "A2"}, 1));
    // The rows count the children already inserted: A2 is row 2 after the first Expand, and its
    // own two children then push B from row 3 to row 5.
    m.Expand(2, Entries({"A21", "A22"}));
    m.Expand(5, Entries({"B1"}));
    ASSERT_EQ(Names(m), (std::vector<std::string>{"A", "A1", "A2", "A21", "A22", "B", "B1"}));
    EXPECT_EQ(m.Entry(4)->GetLevel(), 2);
    EXPECT_EQ(m.Entry(4)->GetPath(), "A/A2/A22");

    ASSERT_TRUE(m.Collapse(0));
    // Rows 1 to 4 go, including the grandchildren, while B keeps its own expanded child and moves
    // up to row 1.
    EXPECT_EQ(Names(m), (std::vector<std::string>{"A", "B", "B1"}));
    EXPECT_FALSE(m.Entry(0)->IsExpanded());
    ASSERT_TRUE(m.Collapse(1));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"A", "B"}));

    // The last entry's children end where the next shallower entry starts,
    // also when entries were appended after it was expanded.
    m.Expand(1, Entries({"B1", "B2"}));
    EXPECT_EQ(m.Entry(1)->GetNext(), nullptr);
    m.InsertEntry(-1, std::make_unique<Named>("C"));
    ASSERT_TRUE(m.Collapse(1));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(TreeListFixture, FindDeleteAndDeleteAll)
{
    TreeListModel m;
    for (auto& e : Entries({"A", "B", "C", "B"}))
        m.InsertEntry(-1, std::move(e));
    m.InsertEntry(0, std::make_unique<Named>("Z"));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Z", "A", "B", "C", "B"}));
    // Find gives the first match. With Z in front, the two Bs are at rows 2 and 4; once row 2 is
    // deleted, the second one is found at row 3.
    EXPECT_EQ(m.Find(Named("B")), 2);
    EXPECT_EQ(m.Find(Named("Q")), -1);
    EXPECT_TRUE(m.DeleteEntry(2));
    EXPECT_EQ(m.Find(Named("B")), 3);
    EXPECT_FALSE(m.DeleteEntry(7));
    m.DeleteAll();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.rowCount(), 0);
}

TEST_F(TreeListFixture, AnOwnStripLoadsOnlyInItsSize)
{
    Named own("own", 0, kOwnStrip), wrong("wrong", 0, kWrongSize), none("none"),
        missing("missing", 0, 4199);
    ASSERT_TRUE(own.GetBitmap());
    EXPECT_EQ(own.GetBitmap()->size(), QSize(48, 32));
    // Asking twice gives the same bitmap, not a second copy.
    EXPECT_EQ(own.GetBitmap(), own.GetBitmap());
    // Three ways to end without a strip: a wrong size, no id at all, and an id that no resource
    // has.
    EXPECT_EQ(wrong.GetBitmap(), nullptr);
    EXPECT_EQ(none.GetBitmap(), nullptr);
    EXPECT_EQ(missing.GetBitmap(), nullptr);
}

TEST_F(TreeListFixture, EntriesAreDrawnIndentedWithTheirImageOverTheBackground)
{
    TreeListBox box;
    ASSERT_FALSE(box.itemDelegate() == nullptr);
    auto& m = box.Model();
    m.InsertEntry(-1, std::make_unique<Named>("Offen", 1));
    // Rows are now Offen (0, expanded), Blatt (1, its child) and Zu (2, closed).
    m.Expand(0, Entries({"Blatt"}));
    m.InsertEntry(-1, std::make_unique<Named>("Zu", 1));

    QPalette pal;
    pal.setColor(QPalette::Base, qRgb(250, 250, 250));
    pal.setColor(QPalette::Highlight, qRgb(10, 20, 30));
    // Paints one row into an image of its own. The magenta fill would show through wherever the
    // delegate leaves a pixel unpainted.
    auto render = [&](int row, bool selected) {
        QImage img(200, TreeListDelegate::kEntryHeight, QImage::Format_RGB32);
        img.fill(Qt::magenta);
        QPainter p(&img);
        QStyleOptionViewItem opt;
        opt.rect = img.rect();
        opt.palette = pal;
        opt.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        box.itemDelegate()->paint(&p, opt, m.index(row));
        return img;
    };
    // The 16 px image is centred in the row: with a height of 20, top is 2. Row top is then the
    // masked image row and top + 8 lies in its coloured part.
    const int top = (TreeListDelegate::kEntryHeight - 16) / 2;
    // A closed folder at level 0: the image (red) at the left, the masked row
    // shows the background.
    QImage folder = render(2, false);
    EXPECT_EQ(folder.pixel(8, top + 8), kImageColours[0] | 0xFF000000);
    EXPECT_EQ(folder.pixel(8, top), qRgb(250, 250, 250));
    EXPECT_EQ(folder.pixel(199, 0), qRgb(250, 250, 250));
    // A leaf at level 1: moved 5 px and narrowed by 2 px on each side.
    QImage leaf = render(1, true);
    // The image starts at x = 2 + 5 = 7, so x = 6 is still background and x = 15 is inside it. The
    // leaf uses the third image, and the selected row takes the highlight colour as its
    // background.
    EXPECT_EQ(leaf.pixel(2 + 5 - 1, top + 8), qRgb(10, 20, 30));
    EXPECT_EQ(leaf.pixel(2 + 5 + 8, top + 8), kImageColours[2] | 0xFF000000);
    EXPECT_EQ(leaf.pixel(2 + 5 + 8, top), qRgb(10, 20, 30));
    // An expanded folder shows the middle image.
    EXPECT_EQ(render(0, false).pixel(8, top + 8), kImageColours[1] | 0xFF000000);
    EXPECT_EQ(box.itemDelegate()->sizeHint(QStyleOptionViewItem(), m.index(0)).height(), 20);
}

TEST_F(TreeListFixture, SpaceSendsADoubleClickOfControl101)
{
    constexpr char xml[] = R"(<resources><dialog id="1" caption="x" style="WS_POPUP" cx="100" cy="100"/></resources>)";
    std::string error;
    auto mod = res::ResourceModule::Parse(xml, &error);
    ASSERT_TRUE(mod) << error;
    ui::Dialog dlg(*mod->FindDialog(1));
    int doubleClicks = 0;
    dlg.OnNotify(TreeListBox::kControlId, ui::LBN_DBLCLK, [&] { ++doubleClicks; });
    // The dialog is the Qt parent and deletes the box; the handler above is tied to the control
    // id, not to this object.
    auto* box = new TreeListBox(&dlg);
    box->Model().InsertEntry(-1, std::make_unique<Named>("A"));
    box->Model().InsertEntry(-1, std::make_unique<Named>("B"));
    box->setCurrentIndex(box->Model().index(0));
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_EQ(doubleClicks, 1);
    // Moving the selection must change the row without counting as a double click.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentIndex().row(), 1);
    EXPECT_EQ(doubleClicks, 1);
}

namespace {

// A configuration node with a chosen id, which its list entry passes on as the strip id.
struct IdNode : XCfgData {
    IdNode(const char* name, uint16_t id) : XCfgData(0, name), id_(id) {}
    uint16_t Id() const override { return id_; }
    uint16_t id_;
};

} // namespace

TEST_F(TreeListFixture, ConfigurationNodesAsEntries)
{
    XCfgManager manager;
    IdNode root("Gerät", 0), net("Netz", kOwnStrip), store("Speicher", 0), channel("Kanal", 0);
    manager.RegisterDyn(&root);
    manager.RegisterDyn(&net, &root);
    manager.RegisterDyn(&store, &root);
    manager.RegisterDyn(&channel, &store);

    TreeListModel m;
    m.InsertEntry(-1, std::make_unique<XCfgDataInfo>(&root));
    ASSERT_TRUE(m.Expand(0, MakeChildrenInfos(root.GetChildren())));
    // Expanding the root put Netz at row 1 and Speicher at row 2.
    ASSERT_TRUE(m.Expand(2, MakeChildrenInfos(store.GetChildren())));
    EXPECT_EQ(Names(m), (std::vector<std::string>{"Gerät", "Netz", "Speicher", "Kanal"}));
    EXPECT_EQ(m.Entry(3)->GetPath(), "Gerät/Speicher/Kanal");
    // A yes/no answer, not a count: the root has two children and still gives 1.
    EXPECT_EQ(m.Entry(0)->HasChildren(), 1);
    EXPECT_EQ(m.Entry(1)->HasChildren(), 0);
    // The node's id names the entry's own strip.
    EXPECT_EQ(m.Entry(1)->GetID(), kOwnStrip);
    EXPECT_TRUE(m.Entry(1)->GetBitmap());
    EXPECT_FALSE(m.Entry(2)->GetBitmap());

    // A newly made info finds the entry because both refer to the same node; the name alone is not
    // enough, as the Named lookup below shows.
    EXPECT_EQ(m.Find(XCfgDataInfo(&store)), 2);
    EXPECT_EQ(m.Find(XCfgDataInfo(&channel)), 3);
    EXPECT_EQ(m.Find(Named("Kanal")), -1); // same name, no node
    m.Collapse(0);
    EXPECT_EQ(m.Find(XCfgDataInfo(&channel)), -1);
}
