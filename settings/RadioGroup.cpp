/*
 * Shows a titled box of radio buttons in which a button's group id, its place in the list and the
 * item index are the same number. Construction and resizing share one layout routine.
 */
#include "settings/RadioGroup.h"

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), m_columns(qMax(1, columns)) {
    for (const QString& item : items) {
        auto* b = new QRadioButton(item, this);
        m_group.addButton(b, int(m_buttons.size()));
        m_buttons << b;
    }
    // idClicked follows clicks, not setChecked(), so setItemIndex() changes the choice without
    // emitting clicked().
    connect(&m_group, &QButtonGroup::idClicked, this, [this] { emit clicked(); });
    layoutButtons();
}

int RadioGroup::itemIndex() const {
    // This is -1 while no button is checked, the state a negative setItemIndex() leaves.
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

void RadioGroup::layoutButtons() {
    // Items fill the area below the title in equal cells, row by row.
    const int rows = (count() + m_columns - 1) / m_columns;
    // Without items there are no rows, and the cell height below would divide by zero.
    if (rows == 0)
        return;
    const int top = 16, left = 8;
    // With 5 items in 2 columns and a width of 216, cells are 100 wide and item 3 lands at x 108
    // in the second of 3 rows.
    const int cellW = (width() - 2 * left) / m_columns;
    const int cellH = qMax(14, (height() - top - 2) / rows);
    for (int i = 0; i < count(); ++i)
        m_buttons[i]->setGeometry(left + (i % m_columns) * cellW, top + (i / m_columns) * cellH, cellW, qMin(cellH, 18));
}
