#include "app/TrackBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cstdlib>

TrackBar::TrackBar(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {}

void TrackBar::setSelection(int first, int last) {
    m_first = first;
    m_last = last;
    update();
}

int TrackBar::centreAt(int value) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderPosition = value;
    option.sliderValue = value;
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    return orientation() == Qt::Horizontal ? handle.center().x() : handle.center().y();
}

void TrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);

    // The groove and its ticks first, drawn as if the handle stood at the
    // start: styles that fill the groove up to the handle would otherwise
    // show a second span beside the selection.
    QStyleOptionSlider groove = option;
    groove.subControls = QStyle::SC_SliderGroove;
    if (tickPosition() != NoTicks)
        groove.subControls |= QStyle::SC_SliderTickmarks;
    groove.sliderPosition = minimum();
    groove.sliderValue = minimum();
    style()->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);

    if (m_last >= m_first) {
        const QRect track =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const int from = centreAt(m_first);
        const int to = centreAt(m_last);
        // A thin band along the middle of the groove, inside its outline.
        constexpr int kThickness = 3;
        const QRect band = orientation() == Qt::Horizontal
                               ? QRect(std::min(from, to), track.center().y() - kThickness / 2,
                                       std::abs(to - from) + 1, kThickness)
                               : QRect(track.center().x() - kThickness / 2, std::min(from, to),
                                       kThickness, std::abs(to - from) + 1);
        painter.fillRect(band & track, palette().color(QPalette::Highlight));
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
