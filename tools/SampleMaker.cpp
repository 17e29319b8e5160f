/*
 * Draws one synthetic picture and runs it through many encoders to fill a folder with sample
 * files. makeSamples holds a table of names and deferred makers and encodes one entry at a time,
 * while makePhotos varies the same picture pixel by pixel. Every file goes through writeSample,
 * which treats empty bytes from an encoder as a failure, adds the name to the list once written,
 * and reports the name that failed. The first failure ends a run, and files written before it stay
 * in the folder.
 */
#include "tools/SampleMaker.h"

#include "platform/Bitmap.h"
#include "platform/BmpCodec.h"
#include "tools/AudioWriter.h"
#include "tools/ExifWriter.h"
#include "tools/GifWriter.h"
#include "tools/HeicWriter.h"
#include "tools/MetafileWriter.h"
#include "tools/PngWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <functional>

// Sizes and places are fractions of the picture, so any size shows the same scene. Hue stays
// within 0 to 358, because x is below w: at 640 pixels the last column gives 639 * 359 / 640 =
// 358. By the same rule the opacity ends at 1 or more, never at 0.
QImage samplePicture(QSize size, bool alpha) {
    QImage image(size, QImage::Format_ARGB32);
    const int w = qMax(1, size.width()), h = qMax(1, size.height());
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromHsv(x * 359 / w, 200, 255 - y * 180 / h);
            row[x] = qRgba(c.red(), c.green(), c.blue(), alpha ? 255 - x * 255 / w : 255);
        }
    }
    // The shapes are painted with opaque brushes over the gradient, so they stay opaque in the
    // alpha variant too, apart from their smoothed edges.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(w * 0.1, h * 0.15, w * 0.3, h * 0.4));
    p.setBrush(QColor(200, 20, 20));
    p.drawRect(QRectF(w * 0.55, h * 0.55, w * 0.35, h * 0.3));
    p.setBrush(QColor(20, 20, 160));
    QPainterPath triangle;
    triangle.moveTo(w * 0.5, h * 0.1);
    triangle.lineTo(w * 0.9, h * 0.45);
    triangle.lineTo(w * 0.45, h * 0.45);
    triangle.closeSubpath();
    p.drawPath(triangle);
    p.end();
    // The opaque variant drops the alpha channel altogether, so an encoder is not handed one that
    // is full everywhere.
    return alpha ? image : image.convertToFormat(QImage::Format_RGB32);
}

namespace {

// A negative quality leaves the writer's own default in place. `turn` is passed on as the
// picture's orientation and the caller supplies pixels already stored that way. A format that Qt
// cannot write gives an empty array, which writeSample reports.
QByteArray qtEncode(const QImage& image, const char* format, int quality = -1,
                    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (turn != QImageIOHandler::TransformationNone)
        writer.setTransformation(turn);
    return writer.write(image) ? out : QByteArray();
}

// With `colours` above 0 the picture is dithered to a table built here; with 0 it is converted
// straight to the image format that matches `format`.
Bitmap bitmapOf(const QImage& picture, PixelFormat format, int colours = 0) {
    Bitmap bitmap;
    if (colours > 0) {
        QList<QRgb> table;
        for (int i = 0; i < colours; ++i) {
            // Spreads the levels from 0 to 255: 16 colours step by 17, and two colours give black
            // and white. The test for more than one colour avoids a division by zero.
            const int v = colours > 1 ? i * 255 / (colours - 1) : 0;
            table << (colours <= 2 ? qRgb(v, v, v) : qRgb((i * 97) % 256, (i * 57 + 40) % 256, v));
        }
        bitmap.assign(picture.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither),
                      format);
        // Indexed8 spends a byte on each pixel, so a 1-bit bitmap needs a second conversion to
        // Mono, which packs eight pixels into one.
        if (format == PixelFormat::pf1bit)
            bitmap.assign(bitmap.image().convertToFormat(QImage::Format_Mono), format);
    } else {
        bitmap.assign(picture.convertToFormat(Bitmap::imageFormatFor(format)), format);
    }
    return bitmap;
}

} // namespace

namespace {

// Writes `bytes` as `name` in `folder` and notes it in `written`; false, with
// `error` naming the file, when there are none or they cannot be written.
bool writeSample(const QString& folder, const QString& name, const QByteArray& bytes,
                 QStringList& written, QString* error) {
    // Empty bytes are tested before the file is opened, so a failed encoder neither creates a file
    // nor truncates one of that name. A short write counts as a failure as well.
    QFile file(QDir(folder).filePath(name));
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("could not make %1").arg(name);
        return false;
    }
    written << name;
    return true;
}

} // namespace

QStringList makeSamples(const QString& folder, QSize size, QString* error) {
    const QImage picture = samplePicture(size);
    const QImage translucent = samplePicture(size, true);
    // Each side is limited on its own, as an ICO entry holds at most 256 pixels a side: 640x480
    // becomes 256x256, not 256x192. The picture is drawn afresh at that size rather than scaled
    // down.
    const QImage icon = samplePicture(size.boundedTo(QSize(256, 256)), true);

    using Maker = std::function<QByteArray()>;
    // The returned maker runs after this call has ended, so the parameters are captured by value.
    // Only `picture` is held by reference, and it lives until makeSamples returns.
    auto bmp = [&](PixelFormat f, int colours, BmpWriteOptions o = {}) -> Maker {
        return [&picture, f, colours, o] { return writeBmp(bitmapOf(picture, f, colours), o); };
    };
    BmpWriteOptions rle;
    rle.rle = true;
    BmpWriteOptions topDown;
    topDown.topDown = true;
    BmpWriteOptions core;
    core.header = BmpWriteOptions::Core;
    BmpWriteOptions v5;
    v5.header = BmpWriteOptions::V5;
    v5.bitFields = true;
    // `type`, `depth`, `trns` and `alpha` are copied for the same reason as in `bmp`; the two
    // pictures are reached by reference.
    auto png = [&](int type, int depth, bool trns = false, bool alpha = false) -> Maker {
        return [&, type, depth, trns, alpha] {
            return encodePng(alpha ? translucent : picture, type, depth, trns);
        };
    };

    // Building the list encodes nothing. The loop below calls the makers one by one, so the bytes
    // of one sample at a time are held in memory. A new variant needs only an entry here, with a
    // name of its own, as a repeated name would overwrite the earlier file.
    const QList<std::pair<QString, Maker>> samples{
        {"bmp-1bit.bmp", bmp(PixelFormat::pf1bit, 2)},
        {"bmp-4bit.bmp", bmp(PixelFormat::pf4bit, 16)},
        {"bmp-4bit-rle.bmp", bmp(PixelFormat::pf4bit, 16, rle)},
        {"bmp-8bit.bmp", bmp(PixelFormat::pf8bit, 256)},
        {"bmp-8bit-rle.bmp", bmp(PixelFormat::pf8bit, 256, rle)},
        {"bmp-8bit-os2.bmp", bmp(PixelFormat::pf8bit, 256, core)},
        {"bmp-8bit.dib", bmp(PixelFormat::pf8bit, 256)},
        {"bmp-16bit-555.bmp", bmp(PixelFormat::pf15bit, 0)},
        {"bmp-16bit-565.bmp", bmp(PixelFormat::pf16bit, 0)},
        {"bmp-24bit.bmp", bmp(PixelFormat::pf24bit, 0)},
        {"bmp-24bit-topdown.bmp", bmp(PixelFormat::pf24bit, 0, topDown)},
        {"bmp-32bit.bmp", bmp(PixelFormat::pf32bit, 0)},
        {"bmp-32bit-v5.bmp",
         [&] {
             // Built here rather than through bitmapOf, which takes no alpha format; this is the
             // BMP whose alpha is marked as defined.
             Bitmap b;
             b.assign(translucent.convertToFormat(QImage::Format_ARGB32), PixelFormat::pf32bit);
             b.setAlphaFormat(AlphaFormat::afDefined);
             return writeBmp(b, v5);
         }},
        {"jpeg.jpg", [&] { return qtEncode(picture, "jpeg", 90); }},
        {"jpeg-upper.JPG", [&] { return qtEncode(picture, "jpeg", 90); }},
        {"jpeg.jpeg", [&] { return qtEncode(picture, "jpeg", 90); }},
        {"jpeg.jpe", [&] { return qtEncode(picture, "jpeg", 90); }},
        {"jpeg-grey.jpg",
         [&] { return qtEncode(picture.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90); }},
        {"png-grey-1.png", png(0, 1)},
        {"png-grey-2.png", png(0, 2)},
        {"png-grey-4.png", png(0, 4)},
        {"png-grey-8.png", png(0, 8)},
        {"png-grey-16.png", png(0, 16)},
        {"png-grey-8-trns.png", png(0, 8, true)},
        {"png-rgb-8.png", png(2, 8)},
        {"png-rgb-16.png", png(2, 16)},
        {"png-rgb-8-trns.png", png(2, 8, true)},
        {"png-palette-1.png", png(3, 1)},
        {"png-palette-2.png", png(3, 2)},
        {"png-palette-4.png", png(3, 4)},
        {"png-palette-8.png", png(3, 8)},
        {"png-palette-8-trns.png", png(3, 8, true)},
        {"png-greyalpha-8.png", png(4, 8, false, true)},
        {"png-greyalpha-16.png", png(4, 16, false, true)},
        {"png-rgba-8.png", png(6, 8, false, true)},
        {"png-rgba-16.png", png(6, 16, false, true)},
        {"gif-8bit.gif", [&] { return encodeGif(picture, 8); }},
        {"gif-2bit.gif", [&] { return encodeGif(picture, 2); }},
        {"gif-local-table.gif", [&] { return encodeGif(picture, 4, false); }},
        {"webp.webp", [&] { return qtEncode(picture, "webp", 90); }},
        {"webp-alpha.webp", [&] { return qtEncode(translucent, "webp", 90); }},
        {"tiff.tif", [&] { return qtEncode(picture, "tiff"); }},
        {"tiff.tiff", [&] { return qtEncode(translucent, "tiff"); }},
        {"icon.ico", [&] { return qtEncode(icon, "ico"); }},
        {"heic.heic", [&] { return encodeHeic(picture); }},
        // Photos stored the way the camera lay, shown upright by their tag.
        {"jpeg-exif-6.jpg",
         [&] {
             return jpegWithExif(qtEncode(storedForOrientation(picture, 6), "jpeg", 90),
                                 exifOrientationBlock(6));
         }},
        {"webp-exif-8.webp",
         [&] {
             // Kept in a variable because its size is needed too: orientation 8 is a quarter turn,
             // so the stored sides are swapped against those of `picture`.
             const QImage stored = storedForOrientation(picture, 8);
             return webpWithExif(qtEncode(stored, "webp", 90), exifOrientationBlock(8, true),
                                 stored.size());
         }},
        {"tiff-orientation-3.tif",
         [&] {
             // Here the writer itself records the orientation through its transformation, so no
             // EXIF block is added; -1 leaves the quality alone.
             return qtEncode(storedForOrientation(picture, 3), "tiff", -1,
                             QImageIOHandler::TransformationRotate180);
         }},
        {"heic-rotated.heic",
         [&] { return encodeHeic(storedForOrientation(picture, 6), 80, false, 6); }},
        {"heif.heif", [&] { return encodeHeic(picture); }},
        {"drawing.wmf", [&] { return makeSampleWmf(size.width(), size.height()); }},
        {"drawing.emf", [&] { return makeSampleEmf(size.width(), size.height()); }},
        // Content decides on the last-chance route.
        {"jpeg-content.photo", [&] { return qtEncode(picture, "jpeg", 90); }},
        {"heic-content.bin", [&] { return encodeHeic(picture); }},
        {"pixmap.xpm", [&] { return qtEncode(picture.scaled(32, 24), "xpm"); }},
    };

    QStringList written;
    for (const auto& [name, make] : samples)
        if (!writeSample(folder, name, make(), written, error))
            break;
    return written;
}

QStringList makeMusicSamples(const QString& folder, QString* error) {
    QStringList written;
    // Both tunes are made before the first is written, as the braced list holds finished bytes and
    // not makers.
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("tune.wav"), makeTuneWav()},
                                      std::pair{QStringLiteral("tune.mid"), makeTuneMidi()}})
        if (!writeSample(folder, name, bytes, written, error))
            break;
    return written;
}

QStringList makePhotos(const QString& folder, QSize size, int count, QString* error) {
    QStringList written;
    const QImage base = samplePicture(size);
    // A fixed start value makes the grain the same on each run. It is not reset between photos, so
    // each one gets a different stretch of the sequence.
    quint32 grain = 12345;
    for (int i = 1; i <= count; ++i) {
        QImage photo = base.copy();
        for (int y = 0; y < photo.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x) {
                grain = grain * 1664525u + 1013904223u;
                // The top five bits give 0 to 31, hence a grain of -16 to 15. The low bits of such
                // a generator repeat after short periods and would show as a pattern.
                const int g = int(grain >> 27) - 16;
                // Read before the pixel is overwritten. In photo 1 the pixel (200, 20, 20) becomes
                // (20, 20, 220) before grain: the channels move round by one and the last gains
                // 20. The tint wraps at 256, while the grain is clamped to 0 to 255.
                const int c[3] = {qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
                // Each photo its own colours: the channels turned, a tint by number.
                row[x] = qRgb(qBound(0, c[i % 3] + g, 255), qBound(0, c[(i + 1) % 3] + g, 255),
                              qBound(0, (c[(i + 2) % 3] + i * 20) % 256 + g, 255));
            }
        }
        // The number is padded to at least two digits, so photo 7 is photo-07.jpg and photo 100
        // keeps all three.
        if (!writeSample(folder, QStringLiteral("photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                         qtEncode(photo, "jpeg", 90), written, error))
            break;
    }
    return written;
}
