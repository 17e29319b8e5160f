#pragma once

#include <QProxyStyle>

// Group boxes with their caption on the top line of the frame and the frame
// etched, as the settings dialog's layout expects: its controls start just
// below a caption, where styles that set the caption above the frame would
// run the frame's top line through them.
class CaptionOnFrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};
