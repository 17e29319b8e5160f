/*
 * Runs the picture loader over sample files, broken files and oversized files, and compares the
 * bitmap, the reported facts and the error text with known answers. The set-up step fills a
 * temporary folder with samples and creates the global loader, so it has to succeed before the
 * rest can run. Test functions take their rows from a partner of the same name ending in _data,
 * write or pick a file, load it through ImageLoader and check what comes back. The folder, the
 * loader and its auto-rotate setting, and the global LastImageFacts outlive a single row, so tests
 * that depend on one of these set it first or put it back.
 */
#include "images/ExifOrientation.h"
#include "images/Imgcont1.h"
#include "platform/BmpCodec.h"
#include "platform/ImageLimits.h"
#include "tools/ExifWriter.h"
#include "tools/GifWriter.h"
#include "tools/HeicWriter.h"
#include "tools/PngWriter.h"
#include "tools/SampleMaker.h"

#include "support/BuiltTool.h"
#include "support/Files.h"
#include "support/ImageCompare.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

// Makes the two enums known to Qt's meta-type system, through which addColumn and QFETCH carry the
// values of a column.
Q_DECLARE_METATYPE(PixelFormat)
Q_DECLARE_METATYPE(ImageKind)

namespace {

// Both sides are even and divide by four, so halving them (32x24) and taking the middle or
// three-quarter point gives whole pixels.
const QSize kSampleSize(64, 48);

// The largest difference in one channel, with alpha ignored: (220, 0, 0) against (230, 230, 0)
// gives 230, from green. A tolerance therefore bounds red, green and blue separately, not their
// sum.
int colourDistance(QRgb a, QRgb b) {
    return qMax(qAbs(qRed(a) - qRed(b)),
                qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// A PNG whose header claims a huge picture over a tiny compressed body.
// Bytes this process has read from files so far.
qint64 bytesRead() {
    // The rchar line counts what read calls have returned to this process, whether it came from
    // disk or cache, so a warm cache does not hide a read. Reading the counter adds its own few
    // bytes, which is negligible against the limit of 64 MiB it is used for.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the text is taken in one go and split, not read by
    // its size. The value starts after the 6 characters of "rchar:".
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    // Also the answer where /proc/self/io cannot be opened. The caller checks for it, since a
    // difference of two failures would look like nothing read.
    return -1;
}

// Builds a valid 8x8 PNG and patches its header, so that nothing but the claimed size is out of
// order. Without the new checksum a decoder could refuse the file for a damaged header and the
// size check would go untested.
QByteArray hugePngHeader(quint32 w, quint32 h) {
    QByteArray png = encodePng(QImage(8, 8, QImage::Format_RGB32), 2, 8);
    // A PNG starts with 8 signature bytes, then 4 of chunk length and 4 of chunk type, which puts
    // the width at 16 and the height at 20, both big-endian.
    qToBigEndian(w, png.data() + 16);
    qToBigEndian(h, png.data() + 20);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right behind them at 12 + 17 = 29. It has to be computed after both sizes are
    // written.
    qToBigEndian(crc32Of(png.mid(12, 17)), png.data() + 29);
    return png;
}

// `image` shown at `size` (smaller), each pixel the exact average of the
// area it covers.
QImage areaAverage(const QImage& image, QSize size) {
    // Serves as the slow but exact reference for the loader's fitted decoding. Both sides of the
    // wanted size must be above zero, as they are divided by here.
    QImage out(size, QImage::Format_RGB32);
    const double sx = double(image.width()) / size.width();
    const double sy = double(image.height()) / size.height();
    for (int ty = 0; ty < size.height(); ++ty) {
        const double y0 = ty * sy, y1 = y0 + sy;
        for (int tx = 0; tx < size.width(); ++tx) {
            const double x0 = tx * sx, x1 = x0 + sx;
            double sum[3] = {0, 0, 0};
            // The end is rounded up to take in the last, partly covered row, and held to the image
            // height because the rounding error in y1 could otherwise push it one row past the
            // edge.
            for (int y = int(y0); y < std::min(image.height(), int(std::ceil(y1))); ++y) {
                const double h = std::min(y1, y + 1.0) - std::max(y0, double(y));
                for (int x = int(x0); x < std::min(image.width(), int(std::ceil(x1))); ++x) {
                    // The weight is the covered width times the covered height. With sx = 2000 /
                    // 1440 = 1.389, target column 1 spans 1.389 to 2.778: source column 1 counts
                    // 0.611 and column 2 counts 0.778, which add up to sx again.
                    const double w = h * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
                    const QRgb p = image.pixel(x, y);
                    sum[0] += w * qRed(p);
                    sum[1] += w * qGreen(p);
                    sum[2] += w * qBlue(p);
                }
            }
            // The weights of one target pixel add up to this area, so dividing by it keeps a plain
            // colour unchanged.
            const double area = sx * sy;
            out.setPixel(tx, ty,
                         qRgb(qRound(sum[0] / area), qRound(sum[1] / area), qRound(sum[2] / area)));
        }
    }
    return out;
}

} // namespace

// Qt Test calls the private slots in the order declared, after initTestCase, and repeats a slot
// for the rows its _data partner adds. A failed check returns from the slot at once and ends just
// that row, so clean-up that must happen cannot wait until after the checks.
class TestImageLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void kindOfFile_data();
    void kindOfFile();
    void samplesLoadWithTheirFacts_data();
    void samplesLoadWithTheirFacts();
    void metafilesDrawnAtTheWantedSize_data();
    void metafilesDrawnAtTheWantedSize();
    void fittedPictureKeepsItsColours_data();
    void fittedPictureKeepsItsColours();
    void badInputEndsCleanly_data();
    void badInputEndsCleanly();
    void pngDepthIsRecordedBeforeConversion();
    void largePhotoLoadsAndBombIsRefused();
    void hugeFileIsNotReadWhole_data();
    void hugeFileIsNotReadWhole();
    void bitCountOfBitmaps_data();
    void bitCountOfBitmaps();
    void photosShownUpright_data();
    void photosShownUpright();
    void fittedPhotoLooksLikeDecodeThenScale_data();
    void fittedPhotoLooksLikeDecodeThenScale();
    void fittedPhotoDamaged_data();
    void fittedPhotoDamaged();
    void damagedExifBlocks_data();
    void damagedExifBlocks();

private:
    // Deleted with its contents when the test object goes. Tests keep to their own subfolders or
    // file names in it, and rows of one test may overwrite the file of the row before.
    QTemporaryDir m_dir;
    // Just builds the path; a misspelt name shows up later, as a failed load or an empty read.
    QString sample(const QString& name) const { return m_dir.filePath("samples/" + name); }
    // A JPEG of gradients with detail in them, like a photo's; written on
    // first use, so rows that decode the same file share it.
    QString photoFile(QSize size, int quality, bool progressive, bool grey);
};

// The file name holds all four parameters, for example photo-4000x3000-90.jpg, and so works as the
// cache key. A new parameter that changes the picture has to go into the name too, or rows would
// share the wrong file. Returns an empty string when writing fails, which the caller checks.
QString TestImageLoader::photoFile(QSize size, int quality, bool progressive, bool grey) {
    const QString path = m_dir.filePath(QStringLiteral("photo-%1x%2-%3%4%5.jpg")
                                            .arg(size.width())
                                            .arg(size.height())
                                            .arg(quality)
                                            .arg(progressive ? "-progressive" : "")
                                            .arg(grey ? "-grey" : ""));
    if (QFile::exists(path))
        return path;
    QImage source(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // RGB32 stores one QRgb per pixel, so a row can be filled directly. With up to 12 million
        // pixels this is far quicker than setPixel.
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        // No channel can overflow: red and green stay below 255 because x and y stay below the
        // size, and blue reaches at most 120 + 96 = 216.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(),
                           ((x / 7 + y / 5) % 2) * 120 + (x * y) % 97);
    }
    // An 8-bit grey image makes the JPEG writer store a single component instead of three, which
    // is the case the grey row is about.
    if (grey)
        source = source.convertToFormat(QImage::Format_Grayscale8);
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(source) ? path : QString();
}

// A failure here keeps Qt Test from running the other slots, so they need not check that the
// samples exist. makeSamples reports trouble through the error text, which is empty on success.
void TestImageLoader::initTestCase() {
    QVERIFY(QDir().mkpath(m_dir.filePath("samples")));
    QString error;
    makeSamples(m_dir.filePath("samples"), kSampleSize, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    CreateImageLoader();
}

// None of these paths is created, so the answers have to come from the name alone, without opening
// anything.
void TestImageLoader::kindOfFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<ImageKind>("kind");
    QTest::newRow("jpg") << "/p/photo.jpg" << ikJpeg;
    QTest::newRow("JPG") << "/p/photo.JPG" << ikJpeg;
    QTest::newRow("Jpeg") << "/p/photo.Jpeg" << ikJpeg;
    QTest::newRow("jpe") << "/p/photo.jpe" << ikJpeg;
    // The name decides the route, not whether a decoder can read the format. In
    // badInputEndsCleanly a .jp2 file is refused with the reason given for JPEG files.
    QTest::newRow("jp2 counts as JPEG") << "/p/photo.jp2" << ikJpeg;
    QTest::newRow("png") << "/p/a.png" << ikPng;
    QTest::newRow("webp") << "/p/a.WebP" << ikWebp;
    QTest::newRow("bmp") << "/p/a.bmp" << ikBmp;
    QTest::newRow("dib") << "/p/a.DIB" << ikBmp;
    QTest::newRow("gif") << "/p/a.gif" << ikGif;
    QTest::newRow("tif") << "/p/a.TIF" << ikTiff;
    QTest::newRow("tiff") << "/p/a.tiff" << ikTiff;
    QTest::newRow("ico") << "/p/a.ico" << ikIco;
    QTest::newRow("heic") << "/p/a.heic" << ikHeic;
    QTest::newRow("heif") << "/p/a.HEIF" << ikHeic;
    // Unsupported here does not mean the loader refuses the file: drawing.wmf and drawing.emf are
    // loaded in samplesLoadWithTheirFacts.
    QTest::newRow("wmf is not listed") << "/p/drawing.wmf" << ikUnsupported;
    QTest::newRow("emf is not listed") << "/p/drawing.emf" << ikUnsupported;
    QTest::newRow("txt") << "/p/notes.txt" << ikUnsupported;
    QTest::newRow("no dot") << "/p/README" << ikUnsupported;
    // The search for the extension must stop at the last slash, or the folder's ".jpg" would be
    // taken for the file's.
    QTest::newRow("dot in folder only") << "/p.jpg/README" << ikUnsupported;
    QTest::newRow("last dot counts") << "/p/a.jpg.txt" << ikUnsupported;
    // Full-width letters are characters of their own, not ASCII letters in another case, so
    // ignoring case must not make them match "bmp".
    QTest::newRow("full-width BMP") << "/p/a.ＢＭＰ" << ikUnsupported;
    QTest::newRow("heics is not heic") << "/p/a.heics" << ikUnsupported;
}

void TestImageLoader::kindOfFile() {
    QFETCH(QString, path);
    QFETCH(ImageKind, kind);
    QCOMPARE(ImageKindOfFile(path), kind);
}

// Each sample with the size, depth and pixel format its route reports, and how
// far its colours may stray from the source picture (-1: not compared, for
// pictures reduced to a few colours).
void TestImageLoader::samplesLoadWithTheirFacts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<PixelFormat>("format");
    QTest::addColumn<int>("tolerance");

    const QSize s = kSampleSize;
    // The name serves as both row title and file name. A default QSize is invalid, which stands
    // for the common sample size, so just a sample of another size has to pass one.
    auto row = [&](const char* name, int bits, PixelFormat f, int tolerance, QSize size = QSize()) {
        QTest::newRow(name) << QString::fromLatin1(name) << (size.isValid() ? size : s) << bits << f
                            << tolerance;
    };
    using P = PixelFormat;
    row("bmp-1bit.bmp", 1, P::pf1bit, -1);
    row("bmp-4bit.bmp", 4, P::pf4bit, -1);
    row("bmp-4bit-rle.bmp", 4, P::pf4bit, -1);
    row("bmp-8bit.bmp", 8, P::pf8bit, -1);
    row("bmp-8bit-rle.bmp", 8, P::pf8bit, -1);
    row("bmp-8bit-os2.bmp", 8, P::pf8bit, -1);
    row("bmp-8bit.dib", 8, P::pf8bit, -1);
    // Five bits per channel give steps of about 8, hence the tolerance. The unused sixteenth bit
    // is not counted, so the depth is 15 here and 16 for the 5-6-5 layout.
    row("bmp-16bit-555.bmp", 15, P::pf15bit, 8);
    row("bmp-16bit-565.bmp", 16, P::pf16bit, 8);
    row("bmp-24bit.bmp", 24, P::pf24bit, 0);
    row("bmp-24bit-topdown.bmp", 24, P::pf24bit, 0);
    row("bmp-32bit.bmp", 32, P::pf32bit, 0);
    row("bmp-32bit-v5.bmp", 32, P::pf32bit, -1);
    // JPEG is lossy, so the colours may drift further than in the stored-exactly formats, whose
    // tolerance is 0.
    row("jpeg.jpg", 24, P::pf24bit, 40);
    row("jpeg-upper.JPG", 24, P::pf24bit, 40);
    row("jpeg.jpeg", 24, P::pf24bit, 40);
    row("jpeg.jpe", 24, P::pf24bit, 40);
    row("jpeg-grey.jpg", 24, P::pf24bit, -1);
    row("png-grey-1.png", 1, P::pf1bit, -1);
    // The reported depth and the bitmap format can differ: there is no 2-bit pixel format, so the
    // picture is held as pf4bit while the facts keep the file's 2.
    row("png-grey-2.png", 2, P::pf4bit, -1);
    row("png-grey-4.png", 4, P::pf4bit, -1);
    row("png-grey-8.png", 8, P::pf8bit, -1);
    row("png-grey-16.png", 16, P::pf24bit, -1);
    row("png-grey-8-trns.png", 8, P::pf8bit, -1);
    row("png-rgb-8.png", 24, P::pf24bit, 0);
    // The depth counts all channels, 3 x 16 = 48, while the bitmap holds 8 bits per channel.
    // Bringing 16 bits down to 8 may round differently, hence a tolerance of 1.
    row("png-rgb-16.png", 48, P::pf24bit, 1);
    row("png-rgb-8-trns.png", 24, P::pf24bit, -1);
    row("png-palette-1.png", 1, P::pf1bit, -1);
    row("png-palette-2.png", 2, P::pf4bit, -1);
    row("png-palette-4.png", 4, P::pf4bit, -1);
    row("png-palette-8.png", 8, P::pf8bit, -1);
    row("png-palette-8-trns.png", 8, P::pf8bit, -1);
    // Two channels of 8 bits make 16, and with 16 bits each they make the 32 of the next row. The
    // match with pf32bit there is chance, as the bitmap's own layout does not set this number.
    row("png-greyalpha-8.png", 16, P::pf24bit, -1);
    row("png-greyalpha-16.png", 32, P::pf32bit, -1);
    row("png-rgba-8.png", 32, P::pf32bit, -1);
    row("png-rgba-16.png", 64, P::pf32bit, -1);
    row("gif-8bit.gif", 8, P::pf8bit, -1);
    row("gif-2bit.gif", 2, P::pf4bit, -1);
    row("gif-local-table.gif", 4, P::pf4bit, -1);
    row("webp.webp", 32, P::pf32bit, 40);
    row("webp-alpha.webp", 32, P::pf32bit, -1);
    row("tiff.tif", 32, P::pf32bit, 0);
    row("tiff.tiff", 32, P::pf32bit, -1);
    row("icon.ico", 32, P::pf32bit, -1);
    row("heic.heic", 32, P::pf32bit, 48);
    // Stored turned, shown upright by their tags.
    row("jpeg-exif-6.jpg", 24, P::pf24bit, 40);
    row("webp-exif-8.webp", 32, P::pf32bit, 40);
    row("tiff-orientation-3.tif", 32, P::pf32bit, 0);
    row("heic-rotated.heic", 32, P::pf32bit, 48);
    row("heif.heif", 32, P::pf32bit, 48);
    // Metafiles hold drawing commands instead of pixels, and their depth is reported as 0.
    row("drawing.wmf", 0, P::pf32bit, -1);
    row("drawing.emf", 0, P::pf32bit, -1);
    // These names have no picture extension, so the content is what identifies them. The depth
    // differs with the route: the same kind of JPEG reports 24 under .jpg and 32 here.
    row("jpeg-content.photo", 32, P::pf32bit, 40);
    row("heic-content.bin", 32, P::pf32bit, 48);
    // The one sample of another size, which is why the row passes 32x24 explicitly.
    row("pixmap.xpm", 0, P::pf32bit, -1, QSize(32, 24));
}

void TestImageLoader::samplesLoadWithTheirFacts() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, bitCount);
    QFETCH(PixelFormat, format);
    QFETCH(int, tolerance);

    // Cleared so that facts left by an earlier row cannot satisfy the comparison below.
    LastImageFacts = {};
    Bitmap bitmap;
    QVERIFY(ImageLoader->LoadImageFile(sample(name), bitmap));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    QCOMPARE(LastImageFacts, (TImageFacts{size.width(), size.height(), bitCount}));
    QCOMPARE(bitmap.width(), size.width());
    QCOMPARE(bitmap.height(), size.height());
    QCOMPARE(bitmap.pixelFormat(), format);
    // The layout under the label is the one the label promises.
    if (format == PixelFormat::pf32bit)
        QVERIFY(bitmap.image().format() == QImage::Format_RGB32 ||
                bitmap.image().format() == QImage::Format_ARGB32);
    else
        QCOMPARE(bitmap.image().format(), Bitmap::imageFormatFor(format));
    // The source is drawn again at the row's size and read at three points, (5,5), (32,24) and
    // (48,36) for a 64x48 sample. For the samples stored turned this also shows they came out
    // upright, since the source is not turned.
    if (tolerance >= 0) {
        const QImage source = samplePicture(size);
        for (const QPoint p : {QPoint(5, 5), QPoint(size.width() / 2, size.height() / 2),
                               QPoint(size.width() * 3 / 4, size.height() * 3 / 4)}) {
            const int d = colourDistance(bitmap.image().pixel(p), source.pixel(p));
            QVERIFY2(d <= tolerance, qPrintable(QStringLiteral("%1 at (%2,%3) off by %4")
                                                    .arg(name)
                                                    .arg(p.x())
                                                    .arg(p.y())
                                                    .arg(d)));
        }
    }

    // For the screen a 24-bit picture that Qt decodes comes in RGB32, with
    // the same pixels and facts; the bitmap reader's own 24 bits, and every
    // other layout, come as the file gives them.
    TImageFacts facts;
    Bitmap shown;
    QVERIFY(ImageLoader->LoadImageFile(sample(name), shown, facts, {}, nullptr,
                                       TImageLoader::Layout::Screen));
    // This overload hands the facts back through its parameter; they must agree with what the
    // first load left in LastImageFacts.
    QCOMPARE(facts, LastImageFacts);
    // The sample names carry the route: those starting with "bmp-" go through the bitmap reader,
    // which keeps its own layout even for the screen.
    const bool decodedByQt = !name.startsWith("bmp-");
    const PixelFormat forScreen =
        format == PixelFormat::pf24bit && decodedByQt ? PixelFormat::pf32bit : format;
    QCOMPARE(shown.pixelFormat(), forScreen);
    if (forScreen != format)
        QCOMPARE(shown.image().format(), QImage::Format_RGB32);
    QVERIFY(compareImages(shown.image(), bitmap.image()).isEmpty());
}

void TestImageLoader::metafilesDrawnAtTheWantedSize_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("wmf") << "drawing.wmf";
    QTest::newRow("emf") << "drawing.emf";
}

void TestImageLoader::metafilesDrawnAtTheWantedSize() {
    QFETCH(QString, name);
    Bitmap bitmap;
    TImageFacts facts;
    QString error;
    // The loader passes in the picture's own size and draws at the size returned. For the 64x48
    // samples that is 32x24, while the facts still give 64x48.
    const auto half = [](QSize own) { return own / 2; };
    QVERIFY2(ImageLoader->LoadImageFile(sample(name), bitmap, facts, half, &error),
             qPrintable(error));
    QCOMPARE(QSize(facts.Width, facts.Height), kSampleSize);
    QCOMPARE(bitmap.image().size(), kSampleSize / 2);
    QCOMPARE(bitmap.pixelFormat(), PixelFormat::pf32bit);
}

void TestImageLoader::fittedPictureKeepsItsColours_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    // Every pixel a colour of its own draw: any blending of neighbours makes
    // colours the picture does not have.
    QImage noise(640, 480, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator random(6);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
    QTest::newRow("GIF, 8 bits") << "noise.gif" << encodeGif(noise, 8);
    QTest::newRow("GIF, 4 bits in the frame's own table")
        << "noise.gif" << encodeGif(noise, 4, false);
    // Known by its content alone.
    QTest::newRow("GIF named otherwise") << "noise.picture" << encodeGif(noise, 8);
    QTest::newRow("palette PNG") << "noise.png" << encodePng(noise, 3, 8);
    // The BMP writer takes a Bitmap, so the noise is first reduced to a table of at most 256
    // colours and labelled as 8-bit.
    Bitmap bmp;
    bmp.assign(noise.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither),
               PixelFormat::pf8bit);
    QTest::newRow("8-bit BMP") << "noise.bmp" << writeBmp(bmp);
}

// Runs the built render tool as a separate process on a one-picture list and then searches its
// last frame for colours the picture does not contain. A frame without such colours shows that
// scaling picked existing pixels instead of blending them.
void TestImageLoader::fittedPictureKeepsItsColours() {
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    // A show of the one picture fitted to a screen of half its size,
    // revealed by the ellipse alone, without start image or caption.
    const QString folder =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + '/' + name;
    writeFile(path, file);
    writeFile(folder + "/ImgSlst1.lst", QFile::encodeName(path) + "\r\n");
    QByteArray settings = "[ImgSaver]\r\npostion=2\r\njikan=1\r\nStartImage=0\r\n";
    // Turns on effect 9 and turns off the other twelve, so the choice of effect does not depend on
    // the random seed.
    for (int e = 1; e <= 13; ++e)
        settings += QStringLiteral("effect%1=%2\r\n").arg(e).arg(e == 9 ? 1 : 0).toUtf8();
    writeFile(folder + "/show.ini", settings);
    // The screen is exactly half of 640x480 in both directions, so the picture fills it with no
    // border. The frame read below is the seventh and last one asked for.
    const ToolRun run = runBuiltTool(
        "VEMRA_RENDER", {"--ini", folder + "/show.ini", "--screen", "320x240", "--seed", "1",
                         "--ticks", "8", "--frames", "7", "--out", folder, "--log", "-"});
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.contains("\"loaded\":true"), run.out.constData());
    const QImage frame(folder + "/frame-00007.png");
    QCOMPARE(frame.size(), QSize(320, 240));

    QSet<QRgb> own;
    // The permitted colours come from the encoded file, not from the noise, because the encoders
    // have already reduced it to a colour table. Converting to RGB32 sets alpha to 255, which lets
    // the values be compared with the frame's.
    const QImage picture = QImage(path).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(640, 480));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            own.insert(picture.pixel(x, y));
    // The screen is black where the picture is not (yet).
    qint64 shown = 0, foreign = 0;
    QSet<QRgb> foreignColours;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // Alpha is forced to 255 so that two equal colours cannot differ in that byte alone.
            const QRgb c = frame.pixel(x, y) | 0xFF000000u;
            // Black counts as shown if the picture itself has it; otherwise it is taken as screen
            // not yet covered and goes into neither count.
            if (own.contains(c))
                ++shown;
            else if (c != qRgb(0, 0, 0))
                foreignColours.insert(c), ++foreign;
        }
    }
    QVERIFY2(foreign == 0, qPrintable(QStringLiteral("%1 pixels in %2 colours the picture lacks")
                                          .arg(foreign)
                                          .arg(foreignColours.size())));
    // Guards against an empty pass: an all-black frame has no foreign colours either. More than
    // 38400 of the 76800 pixels must belong to the picture.
    QVERIFY2(shown > frame.width() * frame.height() / 2, qPrintable(QString::number(shown)));
}

// Besides the marks for folder, pipe and nothing, "<head>" stands for the first 30 bytes of the
// sample named after "cut-", and "<jpeg>" and "<png>" for a whole sample under a name that does
// not fit it.
void TestImageLoader::badInputEndsCleanly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>(
        "bytes"); // "<dir>" makes a folder, "<fifo>" a named pipe, "<none>" nothing
    QTest::addColumn<QString>("reason"); // what the reason says; empty: any reason

    const QString unknown = QStringLiteral("not a picture of a known format");
    // The reasons show the route taken: extensions with a reader of their own name their format,
    // while the others are identified by content, and an empty file has none to go by.
    const QList<std::pair<const char*, QString>> empties{{"bmp", "too short for a BMP file"},
                                                         {"jpg", "not a JPEG picture"},
                                                         {"png", "not a PNG picture"},
                                                         {"gif", "not a GIF picture"},
                                                         {"webp", unknown},
                                                         {"tif", unknown},
                                                         {"ico", unknown},
                                                         {"heic", unknown},
                                                         {"wmf", QString()},
                                                         {"emf", QString()},
                                                         {"xyz", unknown}};
    for (const auto& [ext, reason] : empties)
        QTest::newRow(qPrintable(QStringLiteral("empty .%1").arg(ext)))
            << QStringLiteral("empty.%1").arg(ext) << QByteArray() << reason;
    for (const char* name :
         {"bmp-24bit.bmp", "png-rgb-8.png", "gif-8bit.gif", "webp.webp", "tiff.tif", "icon.ico",
          "heic.heic", "drawing.wmf", "drawing.emf", "heic-content.bin"}) {
        QTest::newRow(qPrintable(QStringLiteral("first 30 bytes of %1").arg(name)))
            << QStringLiteral("cut-%1").arg(name) << QByteArray("<head>") << QString();
    }
    // Even at one byte per pixel this needs 10^10 bytes, more than the 8 GiB that
    // largePhotoLoadsAndBombIsRefused allows as the highest limit, so the refusal has to come from
    // the header alone.
    QTest::newRow("PNG claiming 100000x100000")
        << "bomb.png" << hugePngHeader(100000, 100000) << "picture too large (100000 x 100000)";
    // The largest sides PNG permits. At 4 bytes per pixel the total is about 1.8 x 10^19, beyond a
    // signed 64-bit number, so a size check that simply multiplies would wrap.
    QTest::newRow("PNG claiming 2^31-1 square")
        << "bomb2.png" << hugePngHeader(0x7FFFFFFF, 0x7FFFFFFF) << QString();
    // A known extension fixes the route, and the content is not used to find another one. The same
    // JPEG data under an unlisted extension loads, as jpeg-content.photo shows.
    QTest::newRow("JPEG named .png") << "photo.png" << QByteArray("<jpeg>") << "not a PNG picture";
    QTest::newRow("PNG named .gif") << "photo.gif" << QByteArray("<png>") << "not a GIF picture";
    QTest::newRow("text named .jpg")
        << "notes.jpg" << QByteArray("just some words\n") << "not a JPEG picture";
    QTest::newRow("text named .heic") << "notes.heic" << QByteArray("just some words\n") << unknown;
    QTest::newRow("text with unknown extension")
        << "notes.txt" << QByteArray("just some words\n") << unknown;
    // Depth 0 and a transparent grey: the grey's scale divided by zero.
    QTest::newRow("PNG of depth 0 with a transparent grey")
        << "depth0.png"
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x1c\0\0\0\0\0"
                      "\xe2\x52\0\0\0\0\0\x02tRNS\0\x07\0\0\0\0\0\0\0\0IEND\xae\x42\x60\x82",
                      59)
        << "not a PNG picture";
    // Folders, pipes and missing files have picture names here, so these rows show that the kind
    // of file is checked ahead of its format.
    QTest::newRow("folder named x.jpg") << "x.jpg" << QByteArray("<dir>") << "is a folder";
    QTest::newRow("named pipe x.jpg") << "pipe.jpg" << QByteArray("<fifo>") << "not a regular file";
    QTest::newRow("named pipe with unknown extension")
        << "pipe.dat" << QByteArray("<fifo>") << "not a regular file";
    QTest::newRow("missing file") << "missing.png" << QByteArray("<none>") << "no such file";
    QTest::newRow("name without a dot") << "noextension" << QByteArray("just words") << unknown;
    QTest::newRow("full-width .ＢＭＰ") << "photo.ＢＭＰ" << QByteArray("just words") << unknown;
    QTest::newRow("jp2 takes the JPEG route")
        << "photo.jp2" << QByteArray("<png>") << "not a JPEG picture";
    QTest::newRow("unknown picture-route extension")
        << "drawing.wmfx" << QByteArray("just words") << "no decoder for .wmfx files";
}

void TestImageLoader::badInputEndsCleanly() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath("bad/" + name);
    QVERIFY(QDir().mkpath(m_dir.filePath("bad")));
    if (bytes == "<dir>") {
        QVERIFY(QDir().mkpath(path));
    } else if (bytes == "<fifo>") {
        // mkfifo fails if the name already exists. A plain open for reading on a pipe without a
        // writer would block, so the loader has to recognise it beforehand; otherwise this test
        // would hang instead of failing.
        QFile::remove(path);
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (bytes == "<head>") {
        // Dropping the 4 characters of "cut-" gives back the name of the sample to shorten.
        writeFile(path, readFile(sample(name.mid(4))).left(30));
    } else if (bytes == "<jpeg>") {
        writeFile(path, readFile(sample("jpeg.jpg")));
    } else if (bytes == "<png>") {
        writeFile(path, readFile(sample("png-rgb-8.png")));
    } else if (bytes != "<none>") {
        writeFile(path, bytes);
    }

    // Recognisable values that no load here would produce. They must still be there afterwards,
    // since a refused file may not disturb the facts of the last good picture.
    const TImageFacts before{11, 22, 33};
    LastImageFacts = before;
    Bitmap bitmap;
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!ImageLoader->LoadImageFile(path, bitmap, &error));
    QVERIFY2(timer.elapsed() < 5000, "refusing a bad file must be quick");
    QCOMPARE(LastImageFacts, before);
    // Every refusal says why, without the path it goes beside.
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains(path), qPrintable(error));
    if (!reason.isEmpty())
        QCOMPARE(error, reason);
}

void TestImageLoader::pngDepthIsRecordedBeforeConversion() {
    // A PNG whose header is fine but whose image data is cut: the decoder
    // fails, and nothing of the previous facts changes.
    const QString path = m_dir.filePath("cut-body.png");
    // The PNG signature takes 8 bytes and the header chunk 25, so 60 bytes keep the header whole,
    // with its size and depth readable, and cut what follows.
    writeFile(path, readFile(sample("png-rgba-8.png")).left(60));
    LastImageFacts = {1, 2, 3};
    Bitmap bitmap;
    QVERIFY(!ImageLoader->LoadImageFile(path, bitmap));
    QCOMPARE(LastImageFacts, (TImageFacts{1, 2, 3}));

    // A complete one reports its header's depth, not the decoded layout's.
    QVERIFY(ImageLoader->LoadImageFile(sample("png-greyalpha-8.png"), bitmap));
    // Grey and alpha at 8 bits each make 16, although the decoded bitmap is pf24bit.
    QCOMPARE(LastImageFacts.BitCount, 16);
    QVERIFY(bitmap.transparent());
    QVERIFY(ImageLoader->LoadImageFile(sample("png-rgba-8.png"), bitmap));
    // Transparency comes in two forms: a full alpha channel is reported as afDefined, while the
    // grey-with-alpha and single-colour cases set the transparent flag.
    QCOMPARE(bitmap.alphaFormat(), AlphaFormat::afDefined);
    QVERIFY(ImageLoader->LoadImageFile(sample("png-rgb-8-trns.png"), bitmap));
    QVERIFY(bitmap.transparent());
    QCOMPARE(bitmap.transparentColor(), qRgb(0, 0, 0));
    // The same Bitmap was transparent after the load before, so this also checks that loading an
    // opaque picture clears the flag.
    QVERIFY(ImageLoader->LoadImageFile(sample("png-rgb-8.png"), bitmap));
    QVERIFY(!bitmap.transparent());
}

void TestImageLoader::largePhotoLoadsAndBombIsRefused() {
    // 12000 x 8000 is over Qt's own default limit; it must still load.
    QImage photo(12000, 8000, QImage::Format_RGB32);
    photo.fill(qRgb(30, 120, 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(QImageWriter(&buffer, "jpeg").write(photo));
    // Frees the source, 12000 x 8000 x 4 = 384 million bytes, before the loader needs as much
    // again for the decoded picture.
    photo = QImage();
    const QString path = m_dir.filePath("large.jpg");
    writeFile(path, jpeg);
    Bitmap bitmap;
    QVERIFY(ImageLoader->LoadImageFile(path, bitmap));
    QCOMPARE(LastImageFacts, (TImageFacts{12000, 8000, 24}));

    // The limit never exceeds what the process can address: a 32-bit build
    // refuses a 1.6 GB picture up front instead of wrapping a size.
    constexpr qint64 GiB = qint64(1) << 30;
    QVERIFY(maxDecodedImageBytes() >= GiB);
    QVERIFY(maxDecodedImageBytes() <= 8 * GiB);
    // These checks apply to builds with 4-byte pointers. 20000 x 20000 at 32 bits is 1.6 x 10^9
    // bytes and exceeds 1 GiB (about 1.07 x 10^9), while the 384 million bytes of 12000x8000 fit.
    if (sizeof(void*) == 4) {
        QCOMPARE(maxDecodedImageBytes(), GiB);
        QVERIFY(!imageFitsLimit(20000, 20000, 32));
        QVERIFY(imageFitsLimit(12000, 8000, 32));
    }
}

// A 10 GB file (sparse: it costs no disk) that begins like a picture, as a
// video or disk image with a picture's name does: a decoder that reads to
// the end would take minutes and, for some formats, 10 GB of memory. Each
// route reads only what the format accounts for; a file whose format says
// nothing of its length is refused unread when no picture could be that
// large.
void TestImageLoader::hugeFileIsNotReadWhole_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("shown");
    // In these rows the whole sample comes first, so its own structure tells where the picture
    // ends and the zeros behind it must not stop it from loading.
    for (const char* name :
         {"gif-8bit.gif", "gif-local-table.gif", "jpeg.jpg", "jpeg-exif-6.jpg", "webp.webp",
          "webp-exif-8.webp", "heic.heic", "drawing.wmf", "drawing.emf", "heic-content.bin"})
        QTest::newRow(qPrintable(QStringLiteral("%1, then zeros").arg(name)))
            << name << "whole" << true;
    for (const char* name : {"pixmap.xpm", "png-rgb-8.png", "tiff.tif", "icon.ico"})
        QTest::newRow(qPrintable(QStringLiteral("%1, then zeros (no length in it)").arg(name)))
            << name << "whole" << false;
    // For the "head" rows the test checks how much was read and leaves open how the load ends,
    // since a cut picture may be shown in part or refused.
    for (const char* name :
         {"gif-8bit.gif", "jpeg.jpg", "jpeg-grey.jpg", "webp.webp", "heic.heic", "drawing.wmf",
          "drawing.emf", "pixmap.xpm", "png-rgb-8.png", "tiff.tif", "bmp-24bit.bmp"})
        QTest::newRow(qPrintable(QStringLiteral("first 300 bytes of %1, then zeros").arg(name)))
            << name << "head" << false;
    QTest::newRow("WebP whose RIFF size claims 4 GB") << "webp.webp"
                                                      << "riff4g" << false;
}

void TestImageLoader::hugeFileIsNotReadWhole() {
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, shown);
    QByteArray bytes = readFile(sample(name));
    QVERIFY(!bytes.isEmpty());
    if (content == "head")
        bytes.truncate(300);
    // The RIFF size is a little-endian number at offset 4. The value set is just under 4 GiB, so a
    // reader that believes it would still read far too much although it honours the format's
    // length.
    if (content == "riff4g")
        qToLittleEndian(quint32(0xFFFFFFF0), bytes.data() + 4);
    QVERIFY(QDir().mkpath(m_dir.filePath("huge")));
    const QString path = m_dir.filePath("huge/" + name);
    writeFile(path, bytes);
    // Growing the file this way adds a hole that reads as zeros, without writing 10 GiB.
    QVERIFY(QFile::resize(path, qint64(10) << 30));

    // Taken right before the load, after the sample was read and written, so the difference covers
    // little besides the loader's own reading.
    const qint64 before = bytesRead();
    QVERIFY(before >= 0);
    Bitmap bitmap;
    QString error;
    const bool loaded = ImageLoader->LoadImageFile(path, bitmap, &error);
    const qint64 read = bytesRead() - before;
    // Removed ahead of the checks, because a failing one returns at once and would leave the huge
    // file behind.
    QFile::remove(path);
    QVERIFY2(read < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
    if (shown) {
        QVERIFY2(loaded, qPrintable(error));
        // expandedTo takes the larger value in each direction, so the two sizes are equal just
        // when the picture is at least 64x48. A width of 60 would be raised to 64 and fail.
        QCOMPARE(QSize(LastImageFacts.Width, LastImageFacts.Height).expandedTo(kSampleSize),
                 QSize(LastImageFacts.Width, LastImageFacts.Height));
    } else if (content == "whole" || content == "riff4g") {
        QVERIFY(!loaded);
        QVERIFY2(error.startsWith("file too large to read"), qPrintable(error));
    }
}

// The pixels stay unset, as the label and the layout of the image are what count here.
void TestImageLoader::bitCountOfBitmaps_data() {
    QTest::addColumn<PixelFormat>("format");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bits"); // -1: cannot be measured
    using P = PixelFormat;
    QTest::newRow("pf1bit") << P::pf1bit << QImage(3, 3, QImage::Format_Mono) << 1;
    // The image uses a whole byte per pixel, yet the answer is 4: for the named formats the label
    // decides.
    QTest::newRow("pf4bit") << P::pf4bit << QImage(3, 3, QImage::Format_Indexed8) << 4;
    QTest::newRow("pf8bit") << P::pf8bit << QImage(3, 3, QImage::Format_Indexed8) << 8;
    QTest::newRow("pf15bit") << P::pf15bit << QImage(3, 3, QImage::Format_RGB555) << 15;
    QTest::newRow("pf16bit") << P::pf16bit << QImage(3, 3, QImage::Format_RGB16) << 16;
    QTest::newRow("pf24bit") << P::pf24bit << QImage(3, 3, QImage::Format_BGR888) << 24;
    QTest::newRow("pf32bit") << P::pf32bit << QImage(3, 3, QImage::Format_RGB32) << 32;
    QTest::newRow("custom, 10 wide, rows 40 bytes apart")
        << P::pfCustom << QImage(10, 2, QImage::Format_RGB32) << 32;
    // Custom layouts are measured by row distance over width. QImage pads rows to a multiple of 4
    // bytes; 10 pixels of 2 bytes make 20, which needs no padding, so 20 x 8 / 10 = 16 comes out
    // exactly.
    QTest::newRow("custom 16-bit layout")
        << P::pfCustom << QImage(10, 2, QImage::Format_RGB16) << 16;
    QTest::newRow("device 64-bit layout")
        << P::pfDevice << QImage(4, 2, QImage::Format_RGBA64) << 64;
    // One row leaves no distance to a next row to measure, and a width of zero leaves nothing to
    // divide by, so both give no answer.
    QTest::newRow("custom with one row")
        << P::pfCustom << QImage(10, 1, QImage::Format_RGB32) << -1;
    QTest::newRow("custom with no width") << P::pfCustom << QImage() << -1;
}

void TestImageLoader::bitCountOfBitmaps() {
    QFETCH(PixelFormat, format);
    QFETCH(QImage, image);
    QFETCH(int, bits);
    Bitmap bitmap;
    bitmap.assign(image, format);
    // BitmapBitCount returns an optional; an empty one is turned into the -1 that the rows use.
    QCOMPARE(BitmapBitCount(bitmap).value_or(-1), bits);
}

namespace {

// A picture in four quarters, one colour each, named by letter from the top
// left, top right, bottom left and bottom right ("RGBY").
const QList<std::pair<QChar, QRgb>> kQuarterColours{{'R', qRgb(220, 0, 0)},
                                                    {'G', qRgb(0, 200, 0)},
                                                    {'B', qRgb(0, 0, 220)},
                                                    {'Y', qRgb(230, 230, 0)}};

// The position in the string gives the place: i % 2 is the column and i / 2 the row, so the letter
// at index 2 lands bottom left. Both sides must be even, or the last column or row would stay
// unset.
QImage quarters(QSize size, const QString& corners) {
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2, h = size.height() / 2;
    for (int i = 0; i < 4; ++i) {
        QRgb rgb = 0;
        for (const auto& [name, c] : kQuarterColours)
            if (name == corners[i])
                rgb = c;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x + (i % 2) * w, y + (i / 2) * h, rgb);
    }
    return image;
}

// The letters of the four quarters of `image`, "?" where no colour is near.
QString cornersOf(const QImage& image) {
    // Reads the middle of each quarter, away from the borders where lossy coding and scaling mix
    // the colours. For a 24x16 picture these are (6,4), (18,4), (6,12) and (18,12).
    QString found;
    const int w = image.width(), h = image.height();
    for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(w * 3 / 4, h / 4), QPoint(w / 4, h * 3 / 4),
                           QPoint(w * 3 / 4, h * 3 / 4)}) {
        // Any two of the four colours are at least 220 apart in some channel, so a distance below
        // 60 can fit one letter at most.
        QChar letter = '?';
        for (const auto& [name, rgb] : kQuarterColours)
            if (colourDistance(image.pixel(p), rgb) < 60)
                letter = name;
        found += letter;
    }
    return found;
}

} // namespace

// The quarters as a camera stores them for each orientation, against the
// upright picture RGBY of 48x32: EXIF's own definition of each value.
void TestImageLoader::photosShownUpright_data() {
    QTest::addColumn<QString>("format");  // "jpeg" or "heic"
    QTest::addColumn<QByteArray>("exif"); // the JPEG's EXIF block
    QTest::addColumn<int>("orientation"); // what the file is made for
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("fitted"); // decoded at half size while decoding

    // Entry o - 1 is what is stored for orientation o. For 6, GYRB is shown after a quarter turn
    // clockwise: the bottom left R moves to the top left, G to the top right, B to the bottom left
    // and Y to the bottom right, which reads RGBY.
    const QStringList stored{"RGBY", "GRYB", "YBGR", "BYRG", "RBGY", "GYRB", "YGBR", "BRYG"};
    for (int o = 1; o <= 8; ++o) {
        const QByteArray exif = exifOrientationBlock(o);
        const QString s = stored[o - 1];
        QTest::addRow("jpeg %d on", o) << "jpeg" << exif << o << s << true << false;
        QTest::addRow("jpeg %d off", o) << "jpeg" << exif << o << s << false << false;
        QTest::addRow("jpeg %d on, fitted", o) << "jpeg" << exif << o << s << true << true;
        QTest::addRow("jpeg %d off, fitted", o) << "jpeg" << exif << o << s << false << true;
    }
    QTest::newRow("jpeg 6 big-endian")
        << "jpeg" << exifOrientationBlock(6, true) << 6 << "GYRB" << true << false;
    QTest::newRow("heic 6 on") << "heic" << QByteArray() << 6 << "GYRB" << true << false;
    QTest::newRow("heic 6 off") << "heic" << QByteArray() << 6 << "GYRB" << false << false;
    QTest::newRow("heic 7 on") << "heic" << QByteArray() << 7 << "YGBR" << true << false;
    QTest::newRow("heic 2 off") << "heic" << QByteArray() << 2 << "GRYB" << false << false;
    // A damaged block: the picture loads as stored.
    QByteArray beyond = exifOrientationBlock(6);
    qToLittleEndian<quint32>(4000, beyond.data() + 6 + 4);
    // In the damaged rows the orientation is 1, meaning no turn is expected, though the pixels are
    // laid out as for 6; they must come back as GYRB.
    QTest::newRow("jpeg, directory beyond the block")
        << "jpeg" << beyond << 1 << "GYRB" << true << false;
    QTest::newRow("jpeg, orientation 9")
        << "jpeg" << exifOrientationBlock(9) << 1 << "GYRB" << true << false;
    // 14 bytes are the 6 of the Exif word plus the 8 of the TIFF header, so the directory is
    // missing altogether.
    QTest::newRow("jpeg, block cut short")
        << "jpeg" << exifOrientationBlock(6).left(14) << 1 << "GYRB" << true << false;
}

void TestImageLoader::photosShownUpright() {
    QFETCH(QString, format);
    QFETCH(QByteArray, exif);
    QFETCH(int, orientation);
    QFETCH(QString, stored);
    QFETCH(bool, on);
    QFETCH(bool, fitted);

    const QSize upright(48, 32);
    // The first four orientations keep width and height, while the other four swap them, so their
    // stored picture is 32x48.
    const QSize storedSize =
        stored == "RGBY" || stored == "GRYB" || stored == "YBGR" || stored == "BYRG"
            ? upright
            : upright.transposed();
    const QImage storedImage = quarters(storedSize, stored);
    QByteArray bytes;
    if (format == "jpeg") {
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        QVERIFY(writer.write(storedImage));
        bytes = jpegWithExif(bytes, exif);
    } else {
        // A HEIC file gets its turn from the encoder's orientation argument, not from an EXIF
        // block, which is why those rows leave the block empty.
        bytes = encodeHeic(storedImage, 90, false, orientation);
    }
    QVERIFY(!bytes.isEmpty());
    const QString path = m_dir.filePath("photo." + format);
    writeFile(path, bytes);

    // The setting belongs to the loader shared by all tests. The guard puts it back even when a
    // failed check leaves the function early; otherwise later tests would see pictures unturned.
    ImageLoader->SetAutoRotate(on);
    const auto restore = qScopeGuard([] { ImageLoader->SetAutoRotate(true); });
    const auto half = [](QSize own) { return own / 2; };
    // Fitted for the screen, a JPEG is decoded straight to the size wanted.
    for (const auto layout : {TImageLoader::Layout::AsFile, TImageLoader::Layout::Screen}) {
        if (layout == TImageLoader::Layout::Screen && !fitted)
            continue;
        Bitmap bitmap;
        TImageFacts facts;
        QString error;
        // Both branches are spelled as WantedSize because a lambda and an empty callback have no
        // common type for the conditional. The empty one asks for the picture at its own size.
        QVERIFY2(ImageLoader->LoadImageFile(path, bitmap, facts,
                                            fitted ? TImageLoader::WantedSize(half)
                                                   : TImageLoader::WantedSize(),
                                            &error, layout),
                 qPrintable(error));
        const bool turned = on && orientation != 1;
        // Facts and bitmap both describe the picture as shown: orientation 6 turns a stored 32x48
        // into 48x32, and fitted it becomes 24x16, not 16x24.
        const QSize shown = turned ? upright : storedSize;
        QCOMPARE(QSize(facts.Width, facts.Height), shown);
        QCOMPARE(bitmap.image().size(), fitted ? shown / 2 : shown);
        QCOMPARE(cornersOf(bitmap.image()), turned ? QStringLiteral("RGBY") : stored);
    }
}

void TestImageLoader::fittedPhotoLooksLikeDecodeThenScale_data() {
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("grey");
    // Decoded at half size, then averaged down by 1.39.
    QTest::newRow("4000x3000 to 1440x1080")
        << QSize(4000, 3000) << QSize(1440, 1080) << 90 << false << false;
    QTest::newRow("progressive") << QSize(4000, 3000) << QSize(1440, 1080) << 90 << true << false;
    // Full colour, no DCT scale reaches it: averaged down by 1.6 % only.
    QTest::newRow("4:4:4, slightly smaller")
        << QSize(640, 480) << QSize(630, 472) << 100 << false << false;
    // The smallest DCT scale, then averaged down by almost eight.
    QTest::newRow("thumbnail") << QSize(4000, 3000) << QSize(64, 48) << 90 << false << false;
    QTest::newRow("odd sizes") << QSize(1000, 760) << QSize(333, 251) << 90 << false << false;
    // Not decoded this way: a grey picture goes through Qt's reader as before.
    QTest::newRow("grey") << QSize(1200, 900) << QSize(400, 300) << 90 << false << true;
}

void TestImageLoader::fittedPhotoLooksLikeDecodeThenScale() {
    QFETCH(QSize, photo);
    QFETCH(QSize, shown);
    QFETCH(int, quality);
    QFETCH(bool, progressive);
    QFETCH(bool, grey);
    const QString path = photoFile(photo, quality, progressive, grey);
    QVERIFY(!path.isEmpty());
    // The same done in two steps: libjpeg's scale of 1/8, 1/4, 1/2 or 1 that
    // still covers the size shown (Qt's reader decodes at exactly that
    // scale when asked for it), then each pixel shown the exact average of
    // the area it covers. Grey pictures are scaled by Qt's reader alone.
    QImage expected;
    if (grey) {
        QImageReader reader(path);
        reader.setScaledSize(shown);
        expected = reader.read().convertToFormat(QImage::Format_RGB32);
    } else {
        // Stays at full size if none of the smaller scales covers what is shown, as with 640x480
        // to 630x472, where one half gives just 320x240.
        QSize stage = photo;
        // n counts eighths, smallest first, and adding 7 rounds the division up as libjpeg does.
        // For 4000x3000 shown at 1440x1080, n = 1 gives 500x375, n = 2 gives 1000x750, and n = 4
        // gives 2000x1500, the first that is large enough.
        for (int n : {1, 2, 4}) {
            const QSize scaled((photo.width() * n + 7) / 8, (photo.height() * n + 7) / 8);
            if (scaled.width() >= shown.width() && scaled.height() >= shown.height()) {
                stage = scaled;
                break;
            }
        }
        QImageReader reader(path);
        reader.setScaledSize(stage);
        expected = areaAverage(reader.read().convertToFormat(QImage::Format_RGB32), shown);
    }
    QCOMPARE(expected.size(), shown);

    Bitmap bitmap;
    TImageFacts facts;
    QString error;
    QVERIFY2(ImageLoader->LoadImageFile(
                 path, bitmap, facts, [&](QSize) { return shown; }, &error,
                 TImageLoader::Layout::Screen),
             qPrintable(error));
    // The facts keep the size of the photo in the file, not the size it was fitted to, and a depth
    // of 24 even for the grey one.
    QCOMPARE(QSize(facts.Width, facts.Height), photo);
    QCOMPARE(facts.BitCount, 24);
    const QImage got = bitmap.image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(got.size(), shown);
    int largest = 0;
    qint64 total = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                largest = std::max(largest, std::abs(d));
                total += std::abs(d);
            }
        }
    }
    const double mean = double(total) / (3.0 * shown.width() * shown.height());
    qInfo("largest difference %d, mean %.3f", largest, mean);
    // A difference of 1 allows for rounding in another order. The bound on the mean keeps that
    // from hiding a steady shift, as a picture that is off by one throughout would have a mean of
    // 1.
    QVERIFY2(largest <= 1 && mean < 0.5,
             qPrintable(QStringLiteral("largest %1, mean %2").arg(largest).arg(mean)));
}

void TestImageLoader::fittedPhotoDamaged_data() {
    QTest::addColumn<int>("cut");     // bytes kept, -1 for all
    QTest::addColumn<int>("damaged"); // a byte overwritten at this share (per cent), -1 for none
    QTest::addColumn<QByteArray>("with");
    QTest::newRow("cut in half") << 50 << -1 << QByteArray();
    QTest::newRow("cut after the header") << 1 << -1 << QByteArray();
    QTest::newRow("noise in the data") << -1 << 60 << QByteArray(64, '\x5a');
    // FF C0 begins a frame header, which has no place inside picture data. The length is passed
    // because the bytes include a zero.
    QTest::newRow("a stray marker in the data") << -1 << 40 << QByteArray("\xff\xc0\x00\x01", 4);
    // FF D9 marks the end of a JPEG, so a decoder meets the end with more than half of the data
    // still to come.
    QTest::newRow("an end marker in the data") << -1 << 40 << QByteArray("\xff\xd9", 2);
}

void TestImageLoader::fittedPhotoDamaged() {
    QFETCH(int, cut);
    QFETCH(int, damaged);
    QFETCH(QByteArray, with);
    QImage source(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            source.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 251));
    QByteArray bytes;
    {
        // The inner block closes the buffer before the bytes are cut or overwritten below.
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(QImageWriter(&buffer, "jpeg").write(source));
    }
    // The cut is a percentage of the file, but at least 700 bytes stay, so the 1 % row still keeps
    // the start of the file.
    if (cut >= 0)
        bytes.truncate(std::max<qsizetype>(700, bytes.size() * cut / 100));
    // Overwrites in place with the same number of bytes, so the file keeps its length and what
    // follows does not move.
    if (damaged >= 0)
        bytes.replace(bytes.size() * damaged / 100, with.size(), with);
    const QString path = m_dir.filePath("damaged.jpg");
    writeFile(path, bytes);
    // As Qt's reader takes it, so the show does: a picture where it makes one.
    QImageReader reader(path);
    // The same target size as in the loader's call below, so that both are asked for the same
    // work.
    reader.setScaledSize(QSize(300, 225));
    const QImage qt = reader.read();

    Bitmap bitmap;
    TImageFacts facts;
    QString error;
    const bool loaded = ImageLoader->LoadImageFile(
        path, bitmap, facts, [](QSize) { return QSize(300, 225); }, &error,
        TImageLoader::Layout::Screen);
    // The outcome is compared with Qt's reader instead of being fixed per row, because how much
    // damage is tolerated is up to the JPEG library.
    QCOMPARE(loaded, !qt.isNull());
    if (loaded)
        QCOMPARE(bitmap.image().size(), QSize(300, 225));
    else
        QVERIFY(!error.isEmpty());
}

// An orientation of 0 stands for none found. The intact block is 28 bytes: 6 for the Exif word, 8
// for the TIFF header, 2 for the entry count and 12 for the single entry.
void TestImageLoader::damagedExifBlocks_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("orientation");
    const QByteArray good = exifOrientationBlock(8);
    QTest::newRow("whole") << good << 8;
    // The parser must also accept a block that starts directly with the TIFF header.
    QTest::newRow("without the Exif word") << good.mid(6) << 8;
    QTest::newRow("big-endian") << exifOrientationBlock(3, true) << 3;
    QTest::newRow("empty") << QByteArray() << 0;
    // A TIFF header begins with II or MM to give the byte order; XX is neither, so nothing after
    // it can be interpreted.
    QTest::newRow("not TIFF") << QByteArray("Exif\0\0XX*\0\x08\0\0\0", 14) << 0;
    // Cuts at 7, 10 and so on up to 25 bytes, ending inside the header, the count or the entry. An
    // entry that is not complete must not be used, even when part of its value is there.
    for (int cut = 7; cut < 28; cut += 3) // the entry ends at byte 28
        QTest::addRow("cut to %d bytes", cut) << good.left(cut) << 0;
    QByteArray many = good;
    // The count sits at 6 + 8 = 14, right after the TIFF header. It claims 65535 entries, but the
    // first one is whole and has the tag, so it must be found without reading past the end.
    qToLittleEndian<quint16>(0xFFFF, many.data() + 6 + 8);
    QTest::newRow("more entries than bytes, the tag first") << many << 8;
    QByteArray longType = good;
    // The type follows the entry's 2-byte tag, at 6 + 8 + 2 + 2 = 18.
    qToLittleEndian<quint16>(4, longType.data() + 6 + 12); // LONG, not SHORT
    QTest::newRow("orientation of another type") << longType << 0;
    // Outside the valid range of 1 to 8, and so the same answer as for a missing tag.
    QTest::newRow("orientation 0") << exifOrientationBlock(0) << 0;
}

void TestImageLoader::damagedExifBlocks() {
    QFETCH(QByteArray, block);
    QFETCH(int, orientation);
    QCOMPARE(vemra::exifOrientation(block), orientation);
}

// Provides main() with the application object and runs the slots. The moc output has to be
// included after it because a class with Q_OBJECT is defined in a .cpp file here; without it the
// link would fail.
QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
