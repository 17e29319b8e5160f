#pragma once

// A test's fixture files, written and read whole.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

// Writes `bytes` as the whole of the file at `path`; a failure fails the test.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The whole of the file at `path`; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
