#pragma once

// A test's fixture files, written and read whole.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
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

// The colour of the picture listOnePicture writes, which nothing else shows.
inline const QColor kListedPictureColour = Qt::darkCyan;

// A 320x200 picture of kListedPictureColour at `picture`, listed alone in the
// picture list of the settings folder `settings` (made when missing), so a
// show has exactly one thing to show. False when something could not be
// written.
inline bool writeOnePictureList(const QString& picture, const QString& settings) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(kListedPictureColour);
    QFile list(settings + "/ImgSlst1.lst");
    const QByteArray line = QFile::encodeName(picture) + "\r\n";
    return image.save(picture) && QDir().mkpath(settings) &&
           list.open(QIODevice::WriteOnly | QIODevice::Truncate) && list.write(line) == line.size();
}

// writeOnePictureList in a test: a failure fails the test.
inline void listOnePicture(const QString& picture, const QString& settings) {
    QVERIFY2(writeOnePictureList(picture, settings), qPrintable(settings));
}
