#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QRadioButton>

// A titled group of radio buttons laid out in columns, with the selected
// index as its value: -1 when none is selected.
class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent);

    int itemIndex() const;
    // A negative index selects nothing; one beyond the last selects the last.
    void setItemIndex(int index);
    int count() const { return int(m_buttons.size()); }
    QRadioButton* button(int i) const { return m_buttons.value(i); }

signals:
    // The user picked an item.
    void clicked();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void layoutButtons();
    QButtonGroup m_group;
    QList<QRadioButton*> m_buttons;
    int m_columns;
};
