/*
 * Draws group boxes, check boxes and option buttons with fixed Windows-like measures on top of the
 * application's usual style. UseWindowsLook gives one shared style object to the matching
 * controls. For a group box the style computes the places of frame, title and contents from the
 * font height, and the drawing uses the same rectangles, so layout and picture agree.
 */
#include "qt/WindowsLook.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

#include <algorithm>

namespace ui::detail {

namespace {

class WindowsLook : public QProxyStyle {
public:
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override
    {
        switch (m) {
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing:
            return kLabelSpacing;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return kIndicator;
        default:
            break;
        }
        return QProxyStyle::pixelMetric(m, opt, w);
    }

    // Only group boxes with a matching option are placed here; the rest goes to the base style.
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override
    {
        const auto* g = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
        if (cc != CC_GroupBox || !g)
            return QProxyStyle::subControlRect(cc, opt, sc, w);
        const int line = g->fontMetrics.height();
        // The frame starts half a text line down: with a line of 13 pixels its top is at 6, and
        // the title occupies rows 0 to 12 across it.
        const QRect frame = g->rect.adjusted(0, line / 2, 0, 0);
        switch (sc) {
        case SC_GroupBoxFrame:
            return frame;
        case SC_GroupBoxLabel:
            return Label(*g);
        case SC_GroupBoxContents:
            // The contents begin below the whole title line, not below the frame's top edge, so
            // children don't run into the title.
            return QRect(QPoint(frame.left() + 2, g->rect.top() + line), frame.bottomRight() - QPoint(2, 2));
        default:
            return {};
        }
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override
    {
        const auto* g = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
        if (cc != CC_GroupBox || !g) {
            QProxyStyle::drawComplexControl(cc, opt, p, w);
            return;
        }
        const QRect frame = subControlRect(cc, g, SC_GroupBoxFrame, w);
        // A sunken one-pixel shade is the etched edge.
        qDrawShadeRect(p, frame, g->palette, true, 1, 0);
        const QRect label = Label(*g);
        if (label.isEmpty())
            return;
        // Filling with the window colour breaks the frame line behind the title, so this has to
        // come after the frame and before the text.
        p->fillRect(label, g->palette.brush(QPalette::Window));
        proxy()->drawItemText(p, label.adjusted(kPad, 0, -kPad, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, g->palette,
                              g->state & State_Enabled, g->text, QPalette::WindowText);
    }

private:
    static constexpr int kIndicator = 13, kLabelSpacing = 3, kPad = 2;

    // The title one character in from the left edge, clipped to the box.
    static QRect Label(const QStyleOptionGroupBox& g)
    {
        if (g.text.isEmpty())
            return {};
        const int indent = g.fontMetrics.averageCharWidth();
        const int text = g.fontMetrics.size(Qt::TextShowMnemonic, g.text).width();
        // One character stays free at both ends. With an indent of 6, a box 200 wide leaves 188,
        // so a text of 40 gets 44 with its padding; a box 30 wide leaves 18 and clips it. Narrower
        // than two indents, the room is 0 and not negative.
        const int room = std::max(0, g.rect.width() - 2 * indent);
        return QRect(g.rect.left() + indent, g.rect.top(), std::min(text + 2 * kPad, room),
                     g.fontMetrics.height());
    }
};

} // namespace

void UseWindowsLook(QWidget* dialog, const std::vector<QWidget*>& controls)
{
    QStyle* style = nullptr;
    for (QWidget* w : controls) {
        if (!qobject_cast<QGroupBox*>(w) && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QRadioButton*>(w))
            continue;
        // Made at the first matching control, so a dialog without any allocates nothing.
        // QWidget::setStyle takes no ownership, hence the parent. Qt deletes children in the order
        // they were added, so controls that were already the dialog's children go before the style
        // they use.
        if (!style) {
            style = new WindowsLook;
            style->setParent(dialog);
        }
        w->setStyle(style);
    }
}

} // namespace ui::detail
