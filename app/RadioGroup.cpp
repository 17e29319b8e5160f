#include "app/RadioGroup.h"

#include <QEvent>

#include <algorithm>
#include <numeric>

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent)
    , m_columns(qMax(1, columns)) {
    for (const QString& item : items) {
        auto* b = new QRadioButton(item, this);
        m_group.addButton(b, int(m_buttons.size()));
        m_buttons << b;
    }
    connect(&m_group, &QButtonGroup::idClicked, this, [this] { emit clicked(); });
    layoutButtons();
}

int RadioGroup::itemIndex() const {
    return m_group.checkedId();
}

void RadioGroup::setItemIndex(int index) {
    if (index < 0) {
        // A button group that must keep one checked cannot be cleared directly.
        m_group.setExclusive(false);
        for (QRadioButton* b : m_buttons)
            b->setChecked(false);
        m_group.setExclusive(true);
        return;
    }
    if (!m_buttons.isEmpty())
        m_buttons[qMin(index, count() - 1)]->setChecked(true);
}

void RadioGroup::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    layoutButtons();
}

void RadioGroup::changeEvent(QEvent* e) {
    QGroupBox::changeEvent(e);
    // The captions' widths change with the font and the style.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        layoutButtons();
}

void RadioGroup::layoutButtons() {
    // Items fill the area below the title row by row, in equal columns
    // while every caption fits one. Otherwise each column gets what its
    // widest caption needs plus an equal share of the room left, so a long
    // item beside a short one is not cut where the short one has room to
    // spare.
    const int rows = (count() + m_columns - 1) / m_columns;
    if (rows == 0)
        return;
    const int top = 16, left = 8;
    const int inner = width() - 2 * left;
    QList<int> need(m_columns, 0);
    for (int i = 0; i < count(); ++i)
        need[i % m_columns] = qMax(need[i % m_columns], m_buttons[i]->sizeHint().width());
    QList<int> widths(m_columns, inner / m_columns);
    const bool tooNarrow =
        std::any_of(need.cbegin(), need.cend(), [&](int w) { return w > inner / m_columns; });
    if (tooNarrow) {
        const int spare = inner - std::accumulate(need.cbegin(), need.cend(), 0);
        for (int c = 0; c < m_columns; ++c)
            widths[c] = need[c] + spare / m_columns;
    }
    QList<int> xs(m_columns, left);
    for (int c = 1; c < m_columns; ++c)
        xs[c] = xs[c - 1] + widths[c - 1];
    const int cellH = qMax(14, (height() - top - 2) / rows);
    for (int i = 0; i < count(); ++i) {
        const int c = i % m_columns;
        m_buttons[i]->setGeometry(xs[c], top + (i / m_columns) * cellH, widths[c], qMin(cellH, 18));
    }
}
