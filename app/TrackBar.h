#pragma once

#include <QSlider>

// A slider that marks a span of its range as the selection: a band in its
// groove from where the handle stands at the span's first value to where it
// stands at its last. QSlider has no selection of its own.
class TrackBar : public QSlider {
public:
    explicit TrackBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Marks first..last as selected; last below first marks nothing.
    void setSelection(int first, int last);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The middle of the handle, along the groove, when it stands at `value`.
    int centreAt(int value) const;

    int m_first = 0;
    int m_last = -1;
};
