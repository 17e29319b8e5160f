/*
 * Turns WMF or EMF data into a picture in two steps: a plan that checks and rewrites the records,
 * then a player that draws that plan. Both entry points pass one error string through the two
 * steps and skip the player when no plan comes back. The helpers before them hold the shared rules
 * on rounding, size limits, the white canvas and drawing smaller than full size.
 */
#include "images/Metafile.h"

#include "images/metafile/MetafilePrivate.h"
#include "platform/ImageLimits.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace vemra::metafile {

std::optional<qint64> mulDiv(qint64 a, qint64 b, qint64 c) {
    if (c == 0)
        return std::nullopt;
    qint64 n = a * b;
    const bool negative = (n < 0) != (c < 0);
    // Signs come off before rounding because integer division cuts toward zero: -7 * 1 / 2 becomes
    // (7 + 1) / 2 = 4, then -4.
    n = n < 0 ? -n : n;
    c = c < 0 ? -c : c;
    const qint64 r = (n + c / 2) / c;
    return negative ? -r : r;
}

bool sizeAcceptable(qint64 w, qint64 h, QString* error) {
    if (w <= 0 || h <= 0) {
        fail(error, QStringLiteral("the metafile has an empty size"));
        return false;
    }
    if (w > kMaxSide || h > kMaxSide || !imageFitsLimit(w, h, 32)) {
        fail(error, QStringLiteral("the metafile's size %1 x %2 is too large").arg(w).arg(h));
        return false;
    }
    return true;
}

QImage whiteCanvas(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    if (!image.isNull())
        image.fill(Qt::white);
    return image;
}

QSize drawingSize(int w, int h, const MetafileDrawSize& drawSize) {
    if (drawSize) {
        const QSize want = drawSize(QSize(w, h));
        // Both sides must shrink: a 100 x 1 picture stays full size when 50 x 1 is wanted.
        if (want.isValid() && !want.isEmpty() && want.width() < w && want.height() < h)
            return want;
    }
    return {w, h};
}

bool haveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace vemra::metafile

bool renderWmf(QByteArrayView data, QImage& out, QString* error, const MetafileDrawSize& drawSize,
               QSize* ownSize) {
    using namespace vemra::metafile;
    const auto plan = planWmf(data, error);
    return plan && playWmf(*plan, out, error, drawSize, ownSize);
}

bool renderEmf(QByteArrayView data, QImage& out, QString* error, const MetafileDrawSize& drawSize,
               QSize* ownSize) {
    using namespace vemra::metafile;
    const auto plan = planEmf(data, error);
    return plan && playEmf(*plan, out, error, drawSize, ownSize);
}
