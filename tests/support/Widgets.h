#pragma once

// Input to widgets as a user gives it.
#include <QListWidget>
#include <QTest>

// Clicks the one item of `list` whose text is `text`, scrolled into view
// first, as a user picks it with the mouse.
inline void clickListItem(QListWidget* list, const QString& text) {
    const QList<QListWidgetItem*> hit = list->findItems(text, Qt::MatchExactly);
    QCOMPARE(hit.size(), 1);
    list->scrollToItem(hit.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(hit.first()).center());
}
