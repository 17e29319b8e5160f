/*
 * Lays out and paints group boxes with the caption set into the top line of the frame.
 * subControlRect computes the places of frame, caption and contents; drawComplexControl asks it
 * for the first two, cuts the gaps out of a clip region and paints the line through it. Other
 * controls go to the base style unchanged.
 */
#include "app/CaptionOnFrameStyle.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace {

// Where the caption starts, and the gap it leaves in the frame's line.
constexpr int kIndent = 8;
constexpr int kGap = 2;

} // namespace

QRect CaptionOnFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                          SubControl sub, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = box->rect;
    const bool titled = !box->text.isEmpty();
    // Zero without a caption, so the frame then fills the whole box. With a caption 12 pixels high
    // the frame starts 6 pixels down and its top line meets the caption's middle.
    const int th = titled ? box->fontMetrics.height() : 0;
    switch (sub) {
    case SC_GroupBoxFrame:
        return r.adjusted(0, th / 2, 0, 0);
    case SC_GroupBoxLabel:
        if (!titled)
            return {};
        // The text is drawn centred in this rectangle, so the added width leaves kGap free on
        // either side of it.
        return QRect(r.left() + kIndent, r.top(),
                     box->fontMetrics.horizontalAdvance(box->text) + 2 * kGap, th)
            .intersected(r);
    case SC_GroupBoxContents:
        return r.adjusted(2, titled ? th : 2, -2, -2);
    default:
        return {};
    }
}

void CaptionOnFrameStyle::drawComplexControl(ComplexControl control,
                                             const QStyleOptionComplex* option, QPainter* painter,
                                             const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    // The caption interrupts the frame's line, and so does a control laid
    // over the frame in front of it (a check box heading the frame), for as
    // far as it draws.
    QRegion drawnLine(box->rect);
    drawnLine -= label;
    if (widget && widget->parentWidget()) {
        const QObjectList& siblings = widget->parentWidget()->children();
        // Children are listed in stacking order, so only later siblings lie in front. If the
        // widget is not found, indexOf gives -1, i starts at 0 and the loop does not run.
        for (qsizetype i = siblings.indexOf(widget) + 1; i > 0 && i < siblings.size(); ++i) {
            const auto* over = qobject_cast<const QWidget*>(siblings[i]);
            if (!over || !over->isVisible() || !over->geometry().intersects(widget->geometry()))
                continue;
            // A check box 200 wide whose hint is 90 interrupts the line for 92 pixels, not for its
            // full width.
            const QSize drawn(qMin(over->width(), over->sizeHint().width() + kGap), over->height());
            drawnLine -= QRect(over->pos() - widget->pos(), drawn);
        }
    }
    painter->save();
    painter->setClipRegion(drawnLine);
    if (!(box->features & QStyleOptionFrame::Flat)) {
        // Etched: a dark line with a light one beside it.
        const QRect line = frame.adjusted(0, 0, -2, -2);
        painter->setPen(box->palette.color(QPalette::Dark));
        painter->drawRect(line);
        painter->setPen(box->palette.color(QPalette::Light));
        painter->drawRect(line.translated(1, 1));
    }
    // Ends the clipping first, because the clip leaves out the caption's own area.
    painter->restore();
    if (!label.isEmpty())
        drawItemText(painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                     box->state & State_Enabled, box->text, QPalette::WindowText);
}
