#pragma once

// Whole pictures compared the way a viewer sees them, with the evidence left
// on disk when they differ.
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

struct ImageTolerance {
    int channel = 0; // how far each of red, green, blue and alpha may be off
    int pixels = 0;  // how many pixels may still differ beyond that
};

namespace imagecompare_detail {

inline bool near(QRgb a, QRgb b, int channel) {
    if (channel == 0)
        return a == b;
    return std::abs(qRed(a) - qRed(b)) <= channel && std::abs(qGreen(a) - qGreen(b)) <= channel &&
           std::abs(qBlue(a) - qBlue(b)) <= channel && std::abs(qAlpha(a) - qAlpha(b)) <= channel;
}

inline QString hex(QRgb c) {
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}

// Where a test's pictures go: $VEMRA_TEST_OUTPUT, else the working folder.
inline QString outputFolder() {
    const QString folder = qEnvironmentVariable("VEMRA_TEST_OUTPUT");
    if (folder.isEmpty())
        return QDir::currentPath();
    QDir().mkpath(folder);
    return folder;
}

// The running test function and data row, fit for a file name.
inline QString currentTestName() {
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag && *tag)
        name += QLatin1Char('-') + QString::fromUtf8(tag);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]+"));
    return name.replace(unsafe, QStringLiteral("_"));
}

} // namespace imagecompare_detail

// Empty when `got` and `wanted` have the same size and the same colours
// (unpremultiplied ARGB, whatever their formats) within `tolerance`.
// Otherwise writes <name>-got.png, <name>-wanted.png and <name>-diff.png (the
// differing pixels red over a faded copy of the wanted picture) and returns
// what differs: the first differing pixel, how many differ and where the
// files are. `name` defaults to the running test function and data row.
inline QString compareImages(const QImage& got, const QImage& wanted, ImageTolerance tolerance = {},
                             QString name = {}) {
    using namespace imagecompare_detail;
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    const QImage b = wanted.convertToFormat(QImage::Format_ARGB32);
    const bool sameSize = a.size() == b.size();
    const int width = std::max(a.width(), b.width());
    const int height = std::max(a.height(), b.height());
    QImage diff(width, height, QImage::Format_ARGB32);
    QString first;
    qint64 differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inA = x < a.width() && y < a.height();
            const bool inB = x < b.width() && y < b.height();
            const QRgb pa = inA ? a.pixel(x, y) : 0;
            const QRgb pb = inB ? b.pixel(x, y) : 0;
            const bool same = inA && inB && near(pa, pb, tolerance.channel);
            if (!same) {
                if (first.isEmpty())
                    first = QStringLiteral("the first at (%1,%2): got %3, wanted %4")
                                .arg(x)
                                .arg(y)
                                .arg(inA ? hex(pa) : QStringLiteral("nothing"),
                                     inB ? hex(pb) : QStringLiteral("nothing"));
                ++differing;
            }
            const int grey = inB ? 192 + qGray(pb) / 4 : 255;
            diff.setPixel(x, y, same ? qRgb(grey, grey, grey) : qRgb(255, 0, 0));
        }
    }
    if (sameSize && differing <= tolerance.pixels)
        return {};

    if (name.isEmpty())
        name = currentTestName();
    const QDir folder(outputFolder());
    const QString stem = folder.filePath(name);
    if (!a.isNull())
        a.save(stem + QStringLiteral("-got.png"));
    if (!b.isNull())
        b.save(stem + QStringLiteral("-wanted.png"));
    if (!diff.isNull())
        diff.save(stem + QStringLiteral("-diff.png"));
    QString message;
    if (!sameSize)
        message = QStringLiteral("size %1x%2, wanted %3x%4; ")
                      .arg(a.width())
                      .arg(a.height())
                      .arg(b.width())
                      .arg(b.height());
    message += QStringLiteral("%1 pixels differ").arg(differing);
    if (tolerance.pixels > 0)
        message += QStringLiteral(" (%1 allowed)").arg(tolerance.pixels);
    if (!first.isEmpty())
        message += QStringLiteral(", ") + first;
    return message + QStringLiteral("; see %1-{got,wanted,diff}.png").arg(stem);
}
