// Every dialog of the library as the user sees it (offscreen): a group box
// holds its title on its frame line and the controls inside it below that
// line; the check boxes of the harmonic orders show their whole text.
#include "KorUiTestSetup.h"

#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"

#include "platform/res/Resources.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

extern "C" const res::ResourceBlob* KorQDev_Resources();

namespace {

std::vector<unsigned> DialogIds()
{
    std::string error;
    auto module = res::ResourceModule::Parse(*KorQDev_Resources(), &error);
    return module ? module->DialogIds() : std::vector<unsigned>{};
}

// The title's place as the box's style puts it, in dialog coordinates.
QRect TitleRect(const QGroupBox& box)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(&box);
    opt.text = box.title();
    opt.lineWidth = 1;
    opt.textAlignment = box.alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &box).translated(box.pos());
}

// The box's frame line in dialog coordinates: the first row of the box
// alone on the window's background, going down a few pixels in from its
// right edge (away from the title), that is not the background.
int FrameTop(QGroupBox& box)
{
    const QImage image = box.grab().toImage();
    const QRgb background = box.palette().color(QPalette::Window).rgb();
    const int x = image.width() - 4;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != background)
            return box.y() + y;
    return box.geometry().bottom();
}

struct DialogLayout : testing::Test {
    kortest::ScopedKorQDevUi qt;
};

} // namespace

TEST_F(DialogLayout, GroupBoxesHoldTheirTitlesAndControls)
{
    const std::vector<unsigned> ids = DialogIds();
    ASSERT_FALSE(ids.empty());
    for (unsigned id : ids) {
        ui::Dialog dlg(id);
        ASSERT_TRUE(dlg.HasTemplate()) << id;
        const auto children = dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QGroupBox* box : dlg.findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!box->isVisibleTo(&dlg))
                continue;
            const QRect g = box->geometry();
            const int frameTop = FrameTop(*box);
            const std::string what = std::to_string(id) + " \"" + box->title().toStdString() + "\"";
            const QRect title = box->title().isEmpty() ? QRect() : TitleRect(*box);
            if (!title.isNull()) {
                EXPECT_TRUE(g.contains(title)) << what;
                EXPECT_LE(title.top(), frameTop) << what << ": the title sits on the frame line";
                EXPECT_GE(title.bottom(), frameTop) << what << ": the title sits on the frame line";
            }
            for (QWidget* w : children) {
                QRect r = w->geometry();
                if (w == box || !w->isVisibleTo(&dlg) || !g.contains(r.center()) || r.contains(g))
                    continue;
                // A box inside shows nothing above its title or its own frame line.
                if (auto* inner = qobject_cast<QGroupBox*>(w); inner && inner->title().isEmpty())
                    r.setTop(FrameTop(*inner));
                const std::string child = what + " holds " + w->metaObject()->className() + " at " +
                                          std::to_string(r.x()) + "," + std::to_string(r.y());
                // The line is two pixels, dark and light.
                EXPECT_GT(r.top(), frameTop + 1) << child << ": below the frame line at " << frameTop;
                EXPECT_FALSE(r.intersects(title)) << child << ": clear of the title";
                EXPECT_LE(r.bottom(), g.bottom()) << child;
            }
        }
    }
}

TEST_F(DialogLayout, HarmonicOrdersShowTheirWholeText)
{
    const struct {
        int page;
        int (*check)(int order);
    } pages[] = {{kordev::kContinuousPageTemplate, kordev::OrderCheckId},
                 {kordev::kDistortionPageTemplate, kordev::DistOrderCheckId}};
    for (const auto& p : pages) {
        ui::Dialog dlg(static_cast<unsigned>(p.page));
        ASSERT_TRUE(dlg.HasTemplate());
        for (int n = 1; n <= 40; ++n) {
            auto* box = dlg.Item<QCheckBox>(p.check(n));
            ASSERT_TRUE(box) << p.page << " order " << n;
            EXPECT_EQ(box->text(), QString::number(n) + ".");
            EXPECT_GE(box->width(), box->sizeHint().width()) << p.page << " order " << n;
        }
    }
}
