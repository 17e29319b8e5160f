#include "images/Imgcont1.h"
#include "images/Metafile.h"
#include "images/metafile/MetafilePrivate.h"
#include "support/Files.h"
#include "support/ImageCompare.h"
#include "tools/MetafileWriter.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <functional>
#include <optional>

namespace {

using Renderer = std::function<bool(QByteArrayView, QImage&, QString*)>;
using DrawingRenderer = bool (*)(QByteArrayView, QImage&, QString*, const MetafileDrawSize&,
                                 QSize*);

// A renderer at the picture's own size, as the tables below call it.
Renderer ownSize(DrawingRenderer render) {
    return [render](QByteArrayView data, QImage& out, QString* error) {
        return render(data, out, error, {}, nullptr);
    };
}

QRgb rgb(unsigned c) {
    return qRgb(int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff));
}

QRgb pixelAt(const QImage& image, double fx, double fy) {
    return image.pixel(int(fx * image.width()), int(fy * image.height())) | 0xff000000u;
}

void put16(QByteArray& b, quint32 v) {
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void put32(QByteArray& b, quint32 v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A small WMF assembler: records in file order, headers computed at the end.
class Wmf {
public:
    Wmf& rec(quint16 function, std::initializer_list<int> params) {
        m_body.append({function, QList<int>(params)});
        return *this;
    }
    // COLORREF parameters for 0xRRGGBB.
    static int rg(unsigned c) { return int(((c >> 16) & 0xff) | (c & 0xff00)); }
    static int b(unsigned c) { return int(c & 0xff); }

    QByteArray build(std::optional<std::array<int, 5>> placeable, quint16 objects = 8) const {
        QByteArray out;
        if (placeable) {
            const auto& [l, t, r, bo, inch] = *placeable;
            const quint16 w[10] = {0xCDD7,     0x9AC6,     0,           quint16(l),
                                   quint16(t), quint16(r), quint16(bo), quint16(inch),
                                   0,          0};
            quint16 sum = 0;
            for (quint16 x : w) {
                put16(out, x);
                sum ^= x;
            }
            put16(out, sum);
        }
        quint32 words = 9 + 3, maxRecord = 3;
        for (const auto& [f, p] : m_body) {
            words += 3 + quint32(p.size());
            maxRecord = std::max(maxRecord, 3 + quint32(p.size()));
        }
        put16(out, 1);
        put16(out, 9);
        put16(out, 0x300);
        put32(out, words);
        put16(out, objects);
        put32(out, maxRecord);
        put16(out, 0);
        for (const auto& [f, p] : m_body) {
            put32(out, 3 + quint32(p.size()));
            put16(out, f);
            for (int v : p)
                put16(out, quint32(v) & 0xffff);
        }
        put32(out, 3);
        put16(out, 0);
        return out;
    }

private:
    QList<std::pair<quint16, QList<int>>> m_body;
};

// An EMF with only a header (frame in 0.01 mm) and the end record.
QByteArray emfWithFrame(qint32 left, qint32 top, qint32 right, qint32 bottom) {
    QByteArray out;
    put32(out, 1);
    put32(out, 88);
    for (int i = 0; i < 4; ++i)
        put32(out, 0); // rclBounds
    for (qint32 v : {left, top, right, bottom})
        put32(out, quint32(v));
    put32(out, 0x464D4520);
    put32(out, 0x10000);
    put32(out, 88 + 20);
    put32(out, 2);
    put32(out, 1); // nHandles, sReserved
    for (int i = 0; i < 3; ++i)
        put32(out, 0);
    for (qint32 v : {1920, 1080, 508, 286})
        put32(out, quint32(v));
    for (quint32 v : {14u, 20u, 0u, 16u, 20u})
        put32(out, v);
    return out;
}

// `wmf` with the units per inch of its placeable header set to `inch`.
QByteArray withUnitsPerInch(QByteArray wmf, quint16 inch) {
    qToLittleEndian<quint16>(inch, wmf.data() + 14);
    quint16 checksum = 0;
    for (int at = 0; at < 20; at += 2)
        checksum ^= qFromLittleEndian<quint16>(wmf.constData() + at);
    qToLittleEndian<quint16>(checksum, wmf.data() + 20);
    return wmf;
}

// Where the first record of `function` ends in a WMF, or -1.
qsizetype wmfRecordEnd(const QByteArray& file, quint16 function) {
    auto u16 = [&](qsizetype at) {
        return quint16(quint8(file[at]) | (quint8(file[at + 1]) << 8));
    };
    qsizetype pos = (quint8(file[0]) == 0xD7 ? 22 : 0) + 18;
    while (pos + 6 <= file.size()) {
        const qsizetype end = pos + 2 * (u16(pos) | (qsizetype(u16(pos + 2)) << 16));
        if (u16(pos + 4) == function)
            return end;
        pos = end;
    }
    return -1;
}

// Where the first record of `type` ends in an EMF, or -1.
qsizetype emfRecordEnd(const QByteArray& file, quint32 type) {
    auto u32 = [&](qsizetype at) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | quint8(file[at + i]);
        return v;
    };
    qsizetype pos = 0;
    while (pos + 8 <= file.size()) {
        const qsizetype end = pos + u32(pos + 4);
        if (u32(pos) == type)
            return end;
        pos = end;
    }
    return -1;
}

// Window and extent records that make logical units pixels.
Wmf pixelWindow(int w, int h) {
    Wmf m;
    m.rec(0x020B, {0, 0}).rec(0x020C, {h, w});
    return m;
}

// A WMF of 100 x 100 pixels whose one STRETCHDIB draws `dib`, a picture of
// 2 x 2 pixels, over 80 x 80 pixels at (10, 10).
QByteArray wmfStretchingDib(QByteArray dib) {
    if (dib.size() % 2)
        dib.append('\0');
    QList<int> params = {0x20, 0xCC, 0, 2, 2, 0, 0, 80, 80, 10, 10}; // SRCCOPY, sizes, places
    for (qsizetype i = 0; i < dib.size(); i += 2)
        params.append(quint8(dib[i]) | (quint8(dib[i + 1]) << 8));
    QByteArray file = pixelWindow(100, 100).build(std::nullopt);
    QByteArray record;
    put32(record, 3 + quint32(params.size()));
    put16(record, 0x0F43);
    for (int v : params)
        put16(record, quint32(v));
    file.insert(file.size() - 6, record); // before the end record
    return file;
}

// A BITMAPINFOHEADER (40 bytes) of a w x h picture.
QByteArray infoHeader(qint32 w, qint32 h, int bits, quint32 compression = 0, quint32 used = 0) {
    QByteArray d;
    put32(d, 40);
    put32(d, quint32(w));
    put32(d, quint32(h));
    put16(d, 1);
    put16(d, quint32(bits));
    put32(d, compression);
    for (quint32 v : {0u, 0u, 0u, used, 0u})
        put32(d, v);
    return d;
}

// Colour table entries for 0xRRGGBB colours.
QByteArray colourTable(std::initializer_list<unsigned> colours, int entry = 4) {
    QByteArray d;
    for (unsigned c : colours) {
        d.append(char(c & 0xff)).append(char((c >> 8) & 0xff)).append(char((c >> 16) & 0xff));
        if (entry == 4)
            d.append('\0');
    }
    return d;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray d;
    for (int v : values)
        d.append(char(v));
    return d;
}

// 16-bit parameters in the files' byte order.
QByteArray words(const QList<int>& values) {
    QByteArray d;
    for (int v : values)
        put16(d, quint32(v));
    return d;
}

// 32-bit values in the files' byte order.
QByteArray dwords(std::initializer_list<quint32> values) {
    QByteArray d;
    for (quint32 v : values)
        put32(d, v);
    return d;
}

// An EMF record: type, size, then `body`.
QByteArray emfRecord(quint32 type, const QByteArray& body) {
    return dwords({type, quint32(8 + body.size())}) + body;
}

// An EMF record carrying a packed DIB the way STRETCHDIBITS does: the fixed
// part is 80 bytes, the header and the bits follow it.
QByteArray stretchDiBits(const QByteArray& header, const QByteArray& bits) {
    QByteArray body(72, '\0');
    qToLittleEndian<quint32>(80, body.data() + 40);                          // offBmiSrc
    qToLittleEndian<quint32>(quint32(header.size()), body.data() + 44);      // cbBmiSrc
    qToLittleEndian<quint32>(quint32(80 + header.size()), body.data() + 48); // offBitsSrc
    qToLittleEndian<quint32>(quint32(bits.size()), body.data() + 52);        // cbBitsSrc
    return emfRecord(81, body + header + bits);
}

// An EMF of a picture of 200 x 200 pixels, its frame `offset` pixels from the
// origin, with room for one object of its own, drawing `records`.
QByteArray emfPicture(const QByteArray& records, qint32 offset = 0) {
    const qint32 frame = offset * 2540 / 96;
    QByteArray emf = emfWithFrame(frame, frame, frame + 5292, frame + 5292);
    const auto at = [offset](qint32 v) { return quint32(v + offset); };
    emf.replace(8, 16, dwords({at(0), at(0), at(200), at(200)})); // bounds, in pixels
    qToLittleEndian<quint16>(2, emf.data() + 56);                 // handles
    emf.insert(emf.size() - 20, records);                         // before the end record
    return emf;
}

} // namespace

class TestMetafile : public QObject {
    Q_OBJECT
private slots:
    void sampleScene_data();
    void sampleScene();
    void size_data();
    void size();
    void badInput_data();
    void badInput();
    void truncatedFileDrawsCompleteRecords_data();
    void truncatedFileDrawsCompleteRecords();
    void brokenRecordsAreSkipped();
    void createdBrushIsNotSelected();
    void deletingTheSelectedBrushFallsBackToTheDefault();
    void polyPolygonFillMode_data();
    void polyPolygonFillMode();
    void embeddedBitmap();
    void embeddedBitmapFormats_data();
    void embeddedBitmapFormats();
    void bitmapsShareOneBudget();
    void plannerRules_data();
    void plannerRules();
    void emfRecordRules_data();
    void emfRecordRules();
    void emfPlanKeepsOnlyValidRecords();
    void farReachingFill_data();
    void farReachingFill();
    void farReachingDashesKeepTheirPlace();
    void farOutlineDashesCountFromItsFirstCorner();
    void farOutlineKeepsItsEdge_data();
    void farOutlineKeepsItsEdge();
    void penKeepsItsWidth_data();
    void penKeepsItsWidth();

private:
    // `file` saved as `name` and loaded as the show loads a picture, at its
    // own size; null when it does not load.
    QImage loaded(const QString& name, const QByteArray& file);
    QTemporaryDir m_dir;
};

QImage TestMetafile::loaded(const QString& name, const QByteArray& file) {
    const QString path = m_dir.filePath(name);
    writeFile(path, file);
    TImageLoader loader;
    Bitmap bitmap;
    TImageFacts facts;
    QString error;
    if (!loader.LoadImageFile(path, bitmap, facts, {}, &error)) {
        qWarning("%s: %s", qPrintable(name), qPrintable(error));
        return {};
    }
    return bitmap.image();
}

void TestMetafile::sampleScene_data() {
    QTest::addColumn<DrawingRenderer>("render");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("asked"); // the size drawSize answers; invalid: none given
    QTest::addColumn<QSize>("drawn");
    const DrawingRenderer w = renderWmf, e = renderEmf;
    QTest::newRow("wmf 320x240") << w << makeSampleWmf(320, 240) << QSize(320, 240) << QSize()
                                 << QSize(320, 240);
    QTest::newRow("wmf 97x61") << w << makeSampleWmf(97, 61) << QSize(97, 61) << QSize()
                               << QSize(97, 61);
    QTest::newRow("emf 320x240") << e << makeSampleEmf(320, 240) << QSize(320, 240) << QSize()
                                 << QSize(320, 240);
    QTest::newRow("emf 97x61") << e << makeSampleEmf(97, 61) << QSize(97, 61) << QSize()
                               << QSize(97, 61);
    // Asked for less, the picture is drawn at that size, not scaled down after.
    QTest::newRow("wmf 640x480 drawn at 320x240")
        << w << makeSampleWmf(640, 480) << QSize(640, 480) << QSize(320, 240) << QSize(320, 240);
    QTest::newRow("emf 640x480 drawn at 320x240")
        << e << makeSampleEmf(640, 480) << QSize(640, 480) << QSize(320, 240) << QSize(320, 240);
    // A few hundred bytes may claim a picture of hundreds of megapixels.
    QTest::newRow("wmf 16000x12000 drawn at 400x300")
        << w << withUnitsPerInch(makeSampleWmf(400, 300), 36) << QSize(16000, 12000)
        << QSize(400, 300) << QSize(400, 300);
    QTest::newRow("emf 16000x12000 drawn at 400x300")
        << e << makeSampleEmf(16000, 12000) << QSize(16000, 12000) << QSize(400, 300)
        << QSize(400, 300);
    // Asked for more, or for less on one side only, it keeps its own size.
    QTest::newRow("wmf asked larger")
        << w << makeSampleWmf(320, 240) << QSize(320, 240) << QSize(640, 480) << QSize(320, 240);
    QTest::newRow("emf asked narrower only")
        << e << makeSampleEmf(320, 240) << QSize(320, 240) << QSize(160, 240) << QSize(320, 240);
}

void TestMetafile::sampleScene() {
    QFETCH(DrawingRenderer, render);
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(QSize, asked);
    QFETCH(QSize, drawn);
    QImage image;
    QString error;
    QSize given, own;
    const MetafileDrawSize drawSize = [&](QSize s) {
        given = s;
        return asked;
    };
    QVERIFY2(render(file, image, &error, asked.isValid() ? drawSize : MetafileDrawSize(), &own),
             qPrintable(error));
    QCOMPARE(image.size(), drawn);
    QCOMPARE(own, size);
    if (asked.isValid())
        QCOMPARE(given, size);
    QCOMPARE(image.format(), QImage::Format_RGB32);

    using namespace sampleScene;
    auto centre = [](const double r[4]) { return std::pair((r[0] + r[2]) / 2, (r[1] + r[3]) / 2); };
    const auto [rx, ry] = centre(rect);
    QCOMPARE(pixelAt(image, rx, ry), rgb(rectColor));
    // The ellipse is filled, not just outlined.
    const auto [ex, ey] = centre(ellipse);
    QCOMPARE(pixelAt(image, ex, ey), rgb(ellipseColor));
    const double tx = (triangle[0][0] + triangle[1][0] + triangle[2][0]) / 3;
    const double ty = (triangle[0][1] + triangle[1][1] + triangle[2][1]) / 3;
    QCOMPARE(pixelAt(image, tx, ty), rgb(polygonColor));
    // The ellipse's bounding corners lie outside it.
    QCOMPARE(pixelAt(image, ellipse[0] + 0.01, ellipse[1] + 0.01), qRgb(255, 255, 255));
    QCOMPARE(pixelAt(image, 0.5, 0.5), qRgb(255, 255, 255));
    QCOMPARE(pixelAt(image, 0.99, 0.99), qRgb(255, 255, 255));
    // The line: dark within a pixel of its row, white a little above, and a
    // line still when the picture is drawn smaller.
    const int ly = int(line[2] * drawn.height());
    const int lx = int((line[0] + line[1]) / 2 * drawn.width());
    // A pixel-wide line between two rows darkens each by half: count the ink.
    int ink = 0;
    for (int y = ly - 1; y <= ly + 1; ++y)
        ink += 255 - qGray(image.pixel(lx, y));
    QVERIFY2(ink > 192, qPrintable(QString::number(ink)));
    QCOMPARE(image.pixel(lx, ly - 4) | 0xff000000u, qRgb(255, 255, 255));
}

void TestMetafile::size_data() {
    QTest::addColumn<Renderer>("render");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    auto wmf = [](int l, int t, int r, int b, int inch) {
        return Wmf().build(std::array{l, t, r, b, inch});
    };
    const Renderer w = ownSize(renderWmf), e = ownSize(renderEmf);
    QTest::newRow("wmf twips") << w << wmf(0, 0, 1440, 720, 1440) << QSize(96, 48);
    QTest::newRow("wmf 1000 per inch") << w << wmf(0, 0, 1000, 2000, 1000) << QSize(96, 192);
    QTest::newRow("wmf offset box") << w << wmf(-500, -250, 500, 250, 576) << QSize(167, 83);
    // MulDiv rounds halves away from zero: 5 * 96 / 64 = 7.5.
    QTest::newRow("wmf half rounds up") << w << wmf(0, 0, 5, 2, 64) << QSize(8, 3);
    QTest::newRow("wmf one pixel") << w << wmf(0, 0, 15, 8, 1440) << QSize(1, 1);
    QTest::newRow("wmf window, no header")
        << w << pixelWindow(200, 100).build(std::nullopt) << QSize(200, 100);
    QTest::newRow("wmf large window scaled to 4096")
        << w << pixelWindow(20000, 10000).build(std::nullopt) << QSize(4096, 2048);
    // No window: the drawing's bounds, with half the one-unit pen around it.
    QTest::newRow("wmf drawing bounds")
        << w << Wmf().rec(0x041B, {70, 110, 20, 10}).build(std::nullopt) << QSize(101, 51);
    QTest::newRow("emf inch") << e << emfWithFrame(0, 0, 2540, 1270) << QSize(96, 48);
    QTest::newRow("emf offset frame") << e << emfWithFrame(100, -100, 2640, 1170) << QSize(96, 48);
    // 14 * 96 / 2540 = 0.53 rounds to one pixel.
    QTest::newRow("emf smallest") << e << emfWithFrame(0, 0, 14, 14) << QSize(1, 1);
    QTest::newRow("emf sample 1000x10") << e << makeSampleEmf(1000, 10) << QSize(1000, 10);
}

void TestMetafile::size() {
    QFETCH(Renderer, render);
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QImage image;
    QString error;
    QVERIFY2(render(file, image, &error), qPrintable(error));
    QCOMPARE(image.size(), size);
}

void TestMetafile::badInput_data() {
    QTest::addColumn<Renderer>("render");
    QTest::addColumn<QByteArray>("file");
    const Renderer w = ownSize(renderWmf), e = ownSize(renderEmf);
    const QByteArray wmf = makeSampleWmf(64, 48), emf = makeSampleEmf(64, 48);
    auto placeable = [](int l, int t, int r, int b, int inch) {
        return Wmf().rec(0x041B, {10, 10, 0, 0}).build(std::array{l, t, r, b, inch});
    };
    QByteArray randomBytes(4096, Qt::Uninitialized);
    QRandomGenerator random(20240611);
    for (char& c : randomBytes)
        c = char(random.bounded(256));
    QByteArray wrongHeaderSize = wmf;
    wrongHeaderSize[22 + 2] = 8; // mtHeaderSize must be 9

    QTest::newRow("wmf empty") << w << QByteArray();
    QTest::newRow("wmf placeable header cut") << w << wmf.left(16);
    QTest::newRow("wmf standard header cut") << w << wmf.left(22 + 10);
    QTest::newRow("wmf header size") << w << wrongHeaderSize;
    QTest::newRow("wmf zero inch") << w << placeable(0, 0, 100, 100, 0);
    QTest::newRow("wmf empty box") << w << placeable(0, 0, 0, 100, 1440);
    QTest::newRow("wmf reversed box") << w << placeable(100, 0, 0, 100, 1440);
    QTest::newRow("wmf under a pixel") << w << placeable(0, 0, 7, 7, 1440);
    QTest::newRow("wmf 10^6 x 10^6") << w << placeable(0, 0, 10417, 10417, 1);
    QTest::newRow("wmf draws nothing") << w << Wmf().build(std::nullopt);
    QTest::newRow("wmf random") << w << randomBytes;
    QTest::newRow("emf given to wmf") << w << emf;
    QTest::newRow("emf empty") << e << QByteArray();
    QTest::newRow("emf header cut") << e << emf.left(60);
    QTest::newRow("emf zero frame") << e << emfWithFrame(0, 0, 0, 0);
    QTest::newRow("emf negative frame") << e << emfWithFrame(2540, 0, 0, 2540);
    QTest::newRow("emf 10^6 x 10^6") << e << emfWithFrame(0, 0, 26458334, 26458334);
    QTest::newRow("emf overflowing frame") << e << emfWithFrame(-2147483647, 0, 2147483647, 2540);
    auto emfHeaderField = [](int at, quint32 v) {
        QByteArray f = emfWithFrame(0, 0, 2540, 2540);
        qToLittleEndian<quint32>(v, f.data() + at);
        return f;
    };
    QTest::newRow("emf header size under 88") << e << emfHeaderField(4, 84);
    QTest::newRow("emf header size not in words") << e << emfHeaderField(4, 90);
    QTest::newRow("emf header size past the end") << e << emfHeaderField(4, 0x10000);
    QTest::newRow("emf without signature") << e << emfHeaderField(40, 0);
    QTest::newRow("emf random") << e << randomBytes;
    QTest::newRow("wmf given to emf") << e << wmf;
}

void TestMetafile::badInput() {
    QFETCH(Renderer, render);
    QFETCH(QByteArray, file);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QImage before = image;
    QString error;
    QVERIFY(!render(file, image, &error));
    QVERIFY(!error.isEmpty());
    const QString diff = compareImages(image, before);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestMetafile::truncatedFileDrawsCompleteRecords_data() {
    QTest::addColumn<Renderer>("render");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("rectDrawn");
    const QByteArray wmf = makeSampleWmf(100, 80), emf = makeSampleEmf(100, 80);
    const qsizetype wmfRect = wmfRecordEnd(wmf, 0x041B), emfRect = emfRecordEnd(emf, 43);
    QVERIFY(wmfRect > 0 && emfRect > 0);
    QTest::newRow("wmf after header") << ownSize(renderWmf) << wmf.left(22 + 18) << false;
    QTest::newRow("wmf mid-record") << ownSize(renderWmf) << wmf.left(wmfRect + 9) << true;
    QByteArray hugeRecord = wmf.left(wmfRect);
    put32(hugeRecord, 0x7fffffff); // a record claiming 4 GB
    put16(hugeRecord, 0x0418);
    hugeRecord.append(wmf.mid(wmfRect));
    QTest::newRow("wmf huge record") << ownSize(renderWmf) << hugeRecord << true;
    QTest::newRow("emf after header") << ownSize(renderEmf) << emf.left(108) << false;
    QTest::newRow("emf mid-record") << ownSize(renderEmf) << emf.left(emfRect + 10) << true;
    QByteArray hugeEmf = emf.left(emfRect);
    put32(hugeEmf, 39);
    put32(hugeEmf, 0xfffffff0u);
    hugeEmf.append(emf.mid(emfRect));
    QTest::newRow("emf huge record") << ownSize(renderEmf) << hugeEmf << true;
}

void TestMetafile::truncatedFileDrawsCompleteRecords() {
    QFETCH(Renderer, render);
    QFETCH(QByteArray, file);
    QFETCH(bool, rectDrawn);
    QImage image;
    QString error;
    QVERIFY2(render(file, image, &error), qPrintable(error));
    QCOMPARE(image.size(), QSize(100, 80));
    using sampleScene::rect;
    QCOMPARE(pixelAt(image, (rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2),
             rectDrawn ? rgb(sampleScene::rectColor) : qRgb(255, 255, 255));
    // What came after the cut is not there.
    using sampleScene::ellipse;
    QCOMPARE(pixelAt(image, (ellipse[0] + ellipse[2]) / 2, (ellipse[1] + ellipse[3]) / 2),
             qRgb(255, 255, 255));
}

void TestMetafile::brokenRecordsAreSkipped() {
    // Each of these alone makes libwmf abandon the whole picture.
    const unsigned red = 0xE01010;
    Wmf m = pixelWindow(100, 100);
    m.rec(0x012D, {5})                            // SELECTOBJECT of an object never made
        .rec(0x0127, {-1})                        // RESTOREDC with nothing saved
        .rec(0x0324, {50, 1, 2})                  // POLYGON claiming 50 points
        .rec(0x020C, {0, 0})                      // SETWINDOWEXT 0 x 0
        .rec(0x0103, {77})                        // SETMAPMODE with no such mode
        .rec(0x0419, {1, 2})                      // FLOODFILL cut short
        .rec(0x0228, {3, 4})                      // FILLREGION of missing objects
        .rec(0x06FF, {0, 0, 0, 0, 0, 9, 0, 0, 0}) // CREATEREGION with bands missing
        .rec(0x02FC, {0, Wmf::rg(red), Wmf::b(red), 0})
        .rec(0x012D, {1}) // the region took slot 0, the brush slot 1
        .rec(0x041B, {90, 90, 10, 10});
    QImage image;
    QString error;
    QVERIFY2(renderWmf(m.build(std::nullopt), image, &error), qPrintable(error));
    QCOMPARE(image.size(), QSize(100, 100));
    QCOMPARE(image.pixel(50, 50) | 0xff000000u, rgb(red));
}

void TestMetafile::createdBrushIsNotSelected() {
    // Windows draws with the default white brush until a SELECTOBJECT; libwmf
    // on its own would fill with the brush just created.
    Wmf m = pixelWindow(40, 40);
    m.rec(0x02FC, {0, Wmf::rg(0x0000ff), Wmf::b(0x0000ff), 0}).rec(0x041B, {30, 30, 10, 10});
    QImage image;
    QVERIFY(renderWmf(m.build(std::nullopt), image));
    QCOMPARE(image.pixel(20, 20) | 0xff000000u, qRgb(255, 255, 255));
    QCOMPARE(image.pixel(10, 20) | 0xff000000u, qRgb(0, 0, 0)); // the default black pen
}

void TestMetafile::deletingTheSelectedBrushFallsBackToTheDefault() {
    // After the delete the slot is reused by a font; drawing must not take
    // that font for a brush.
    Wmf m = pixelWindow(40, 40);
    m.rec(0x02FC, {0, Wmf::rg(0x0000ff), Wmf::b(0x0000ff), 0})
        .rec(0x012D, {0})
        .rec(0x01F0, {0})
        .rec(0x02FB, {12, 0, 0, 0, 400, 0, 0, 0, 0, 0x7241, 0x6169, 0x006c})
        .rec(0x041B, {30, 30, 10, 10});
    QImage image;
    QVERIFY(renderWmf(m.build(std::nullopt), image));
    QCOMPARE(image.pixel(20, 20) | 0xff000000u, qRgb(255, 255, 255));
}

void TestMetafile::polyPolygonFillMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("holeFilled");
    QTest::newRow("alternate") << 1 << false;
    QTest::newRow("winding") << 2 << true;
}

void TestMetafile::polyPolygonFillMode() {
    QFETCH(int, mode);
    QFETCH(bool, holeFilled);
    const unsigned green = 0x10A010;
    // Two squares turning the same way, one inside the other.
    Wmf m = pixelWindow(100, 100);
    m.rec(0x02FC, {0, Wmf::rg(green), Wmf::b(green), 0})
        .rec(0x012D, {0})
        .rec(0x0106, {mode})
        .rec(0x0538, {2, 4, 4, 10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70});
    QImage image;
    QVERIFY(renderWmf(m.build(std::nullopt), image));
    QCOMPARE(image.pixel(20, 20) | 0xff000000u, rgb(green));
    QCOMPARE(image.pixel(50, 50) | 0xff000000u, holeFilled ? rgb(green) : qRgb(255, 255, 255));
}

void TestMetafile::embeddedBitmap() {
    // STRETCHDIB of a 2 x 2 24-bit DIB, bottom row first: blue, white /
    // red, green on top, stretched over 80 x 80 pixels at (10, 10).
    QByteArray dib;
    for (quint32 v : {40u, 2u, 2u})
        put32(dib, v);
    put16(dib, 1);
    put16(dib, 24);
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    const char bottom[] = {'\xff', 0, 0, '\xff', '\xff', '\xff', 0, 0};
    const char top[] = {0, 0, '\xff', 0, '\xff', 0, 0, 0};
    dib.append(bottom, 8).append(top, 8);
    QImage image;
    QString error;
    QVERIFY2(renderWmf(wmfStretchingDib(dib), image, &error), qPrintable(error));
    QCOMPARE(image.pixel(30, 30) | 0xff000000u, qRgb(255, 0, 0));
    QCOMPARE(image.pixel(70, 30) | 0xff000000u, qRgb(0, 255, 0));
    QCOMPARE(image.pixel(30, 70) | 0xff000000u, qRgb(0, 0, 255));
    QCOMPARE(image.pixel(70, 70) | 0xff000000u, qRgb(255, 255, 255));
    QCOMPARE(image.pixel(5, 5) | 0xff000000u, qRgb(255, 255, 255));
}

// Pictures embedded in a WMF go through the program's BMP reader; those it
// refuses are left out and the rest of the picture still draws.
void TestMetafile::embeddedBitmapFormats_data() {
    QTest::addColumn<QByteArray>("dib");
    // Top left, top right, bottom left, bottom right; none when the bitmap
    // is left out.
    QTest::addColumn<QList<QRgb>>("quadrants");
    const QList<QRgb> rgbw = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                              qRgb(255, 255, 255)};
    const QByteArray table = colourTable({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});

    QTest::newRow("8-bit") << infoHeader(2, 2, 8, 0, 4) + table + bytes({2, 3, 0, 0, 0, 1, 0, 0})
                           << rgbw;
    QTest::newRow("1-bit") << infoHeader(2, 2, 1) + colourTable({0x000000, 0xFFFFFF}) +
                                  bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0})
                           << QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 255, 255),
                                          qRgb(0, 0, 0)};
    QByteArray core;
    for (quint32 v : {2u, 2u, 1u, 4u})
        put16(core, v);
    core.prepend(dwords({12}));
    QTest::newRow("4-bit, OS/2 header")
        << core + colourTable({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, 3) + QByteArray(36, '\0') +
               bytes({0x23, 0, 0, 0, 0x01, 0, 0, 0})
        << rgbw;
    QTest::newRow("RLE8") << infoHeader(2, 2, 8, 1, 4) + table +
                                 bytes({1, 2, 1, 3, 0, 0, 1, 0, 1, 1, 0, 1})
                          << rgbw;
    QTest::newRow("16-bit 5-6-5") << infoHeader(2, 2, 16, 3) + dwords({0xF800, 0x07E0, 0x001F}) +
                                         words({0x001F, 0xFFFF, 0xF800, 0x07E0})
                                  << rgbw;
    QTest::newRow("32-bit top-down")
        << infoHeader(2, -2, 32) + dwords({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}) << rgbw;

    const QByteArray pixels24(16, '\x40');
    QTest::newRow("pixels cut short") << infoHeader(2, 2, 24) + pixels24.left(8) << QList<QRgb>();
    QTest::newRow("70000 pixels wide") << infoHeader(70000, 1, 24) + pixels24 << QList<QRgb>();
    QByteArray smallHeader = infoHeader(2, 2, 24) + pixels24;
    smallHeader[0] = 8;
    QTest::newRow("header size 8") << smallHeader << QList<QRgb>();
    QTest::newRow("colour table past the end")
        << infoHeader(2, 2, 8) + bytes({0, 1, 0, 0, 2, 3, 0, 0}) << QList<QRgb>();
    QTest::newRow("7 bits a pixel") << infoHeader(2, 2, 7) + pixels24 << QList<QRgb>();
}

void TestMetafile::embeddedBitmapFormats() {
    QFETCH(QByteArray, dib);
    QFETCH(QList<QRgb>, quadrants);
    QImage image;
    QString error;
    QVERIFY2(renderWmf(wmfStretchingDib(dib), image, &error), qPrintable(error));
    QCOMPARE(image.size(), QSize(100, 100));
    const QPoint points[] = {{30, 30}, {70, 30}, {30, 70}, {70, 70}};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(image.pixel(points[i]) | 0xff000000u,
                 quadrants.isEmpty() ? qRgb(255, 255, 255) : quadrants[i]);
}

void TestMetafile::bitmapsShareOneBudget() {
    // One picture's bitmaps together may not pass the budget, however small
    // each one is.
    const QByteArray dib = infoHeader(2, 2, 24) + QByteArray(16, '\x40');
    qint64 budget = 6;
    QVERIFY(!vemra::metafile::decodeDib(dib, budget).isNull());
    QCOMPARE(budget, 2);
    QVERIFY(vemra::metafile::decodeDib(dib, budget).isNull());
    QCOMPARE(budget, 2);
}

// Which records the WMF planner hands on to libwmf. Each refusal stands for a
// record that makes libwmf give up on the whole picture, read past the
// record, or misread an object slot.
void TestMetafile::plannerRules_data() {
    using namespace vemra::metafile;
    QTest::addColumn<QList<QList<int>>>("before"); // function, then parameters
    QTest::addColumn<int>("function");
    QTest::addColumn<QList<int>>("params");
    QTest::addColumn<bool>("kept");

    const QList<int> brush = {wmfrec::CreateBrushIndirect, 0, 0, 0, 0};
    const QList<int> region = {wmfrec::CreateRegion, 0, 0, 0, 0, 0, 0};
    const QList<int> select0 = {wmfrec::SelectObject, 0};
    auto row = [](const char* name, QList<QList<int>> before, int function, QList<int> params,
                  bool kept) { QTest::newRow(name) << before << function << params << kept; };
    row("rectangle", {}, wmfrec::Rectangle, {10, 10, 0, 0}, true);
    row("rectangle cut short", {}, wmfrec::Rectangle, {10, 10, 0}, false);
    row("polygon of 3 points", {}, wmfrec::Polygon, {3, 0, 0, 10, 0, 0, 10}, true);
    row("polygon claiming 50 points", {}, wmfrec::Polygon, {50, 1, 2}, false);
    row("polygon of no points", {}, wmfrec::Polygon, {0}, false);
    row("polypolygon", {}, wmfrec::PolyPolygon, {1, 3, 0, 0, 10, 0, 0, 10}, true);
    row("polypolygon counting past the record", {}, wmfrec::PolyPolygon,
        {2, 3, 3, 0, 0, 10, 0, 0, 10}, false);
    row("polypolygon of no polygons", {}, wmfrec::PolyPolygon, {0}, false);
    row("text", {}, wmfrec::TextOut, {2, 0x6261, 5, 5}, true);
    row("text longer than the record", {}, wmfrec::TextOut, {10, 0x6261, 5, 5}, false);
    row("clipped text", {}, wmfrec::ExtTextOut, {5, 5, 2, 4, 0, 0, 9, 9, 0x6261}, true);
    row("clipped text without its string", {}, wmfrec::ExtTextOut, {5, 5, 2, 4, 0, 0, 9, 9}, false);
    row("window extent", {}, wmfrec::SetWindowExt, {100, 100}, true);
    row("zero window extent", {}, wmfrec::SetWindowExt, {0, 100}, false);
    row("window scaled by 1/0", {}, wmfrec::ScaleWindowExt, {0, 1, 1, 1}, false);
    row("window scaled to nothing", {}, wmfrec::ScaleWindowExt, {1, 0, 1, 1}, false);
    row("restore with nothing saved", {}, wmfrec::RestoreDc, {-1}, false);
    row("restore after a save", {{wmfrec::SaveDc}}, wmfrec::RestoreDc, {-1}, true);
    row("select an object never made", {}, wmfrec::SelectObject, {0}, false);
    row("select a brush", {brush}, wmfrec::SelectObject, {0}, true);
    row("select a region", {region}, wmfrec::SelectObject, {0}, false);
    row("delete the selected brush", {brush, select0}, wmfrec::DeleteObject, {0}, true);
    row("delete a brush a saved state holds", {brush, select0, {wmfrec::SaveDc}},
        wmfrec::DeleteObject, {0}, false);
    row("fill a region with a brush", {region, brush}, wmfrec::FillRegion, {0, 1}, true);
    row("fill a region with a region", {region, region}, wmfrec::FillRegion, {0, 1}, false);
    // Kept as an empty region, so the objects after it keep their slots.
    row("region with its bands missing", {}, wmfrec::CreateRegion, {0, 0, 0, 0, 0, 9, 0, 0, 0},
        true);
    row("palette", {}, wmfrec::CreatePalette, {0x300, 0}, true);
    row("mapping mode", {}, wmfrec::SetMapMode, {8}, false);
    row("viewport extent", {}, wmfrec::SetViewportExt, {100, 100}, false);
    row("flood fill", {}, wmfrec::FloodFill, {0, 0, 0, 5, 5}, false);
    row("stretched DIB without its bitmap", {}, wmfrec::StretchDib,
        {0x20, 0xCC, 0, 2, 2, 0, 0, 80, 80, 10}, false);
    const QList<QList<int>> clips(WmfRewriter::kMaxClipOps,
                                  QList<int>{wmfrec::ExcludeClipRect, 1, 1, 0, 0});
    row("one clip rectangle too many", clips, wmfrec::IntersectClipRect, {9, 9, 0, 0}, false);
    const QList<QList<int>> saves(WmfRewriter::kMaxSavedDcs, QList<int>{wmfrec::SaveDc});
    row("one saved state too many", saves, wmfrec::SaveDc, {}, false);
}

void TestMetafile::plannerRules() {
    QFETCH(QList<QList<int>>, before);
    QFETCH(int, function);
    QFETCH(QList<int>, params);
    QFETCH(bool, kept);
    QByteArray out;
    vemra::metafile::WmfRewriter rewriter(out);
    rewriter.prologue(std::nullopt, 0, 0);
    auto feed = [&](int f, const QList<int>& p) {
        const QByteArray raw = words(p);
        return rewriter.fileRecord(quint16(f), reinterpret_cast<const uchar*>(raw.constData()),
                                   quint32(p.size()));
    };
    for (const QList<int>& r : before)
        QVERIFY(feed(r[0], r.mid(1)));
    const qsizetype size = out.size();
    QCOMPARE(feed(function, params), kept);
    // A record left out leaves nothing behind for libwmf to trip over.
    if (!kept)
        QCOMPARE(out.size(), size);
}

// Which EMF records the validator lets through to libemf2svg.
void TestMetafile::emfRecordRules_data() {
    using namespace vemra::metafile;
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("valid");
    const QByteArray bounds(16, '\0');
    auto polygon16 = [&](quint32 count, int points) {
        return emfRecord(emfrec::Polygon16,
                         bounds + dwords({count}) + QByteArray(4 * points, '\0'));
    };
    auto extTextOutW = [](quint32 chars, quint32 offDx) {
        QByteArray body(68, '\0'); // offsets below are the record's, less 8
        qToLittleEndian<quint32>(chars, body.data() + 36);
        qToLittleEndian<quint32>(76, body.data() + 40); // the string right after
        qToLittleEndian<quint32>(offDx, body.data() + 64);
        return emfRecord(emfrec::ExtTextOutW, body + QByteArray(8, 'a'));
    };
    auto fillRgn = [&](quint32 rectangles) {
        const QByteArray regionData =
            dwords({32, 1, rectangles, 16}) + bounds + dwords({0, 0, 10, 10});
        return emfRecord(emfrec::FillRgn,
                         bounds + dwords({quint32(regionData.size()), 0x80000000u}) + regionData);
    };
    const QByteArray bits24(16, '\x40');
    QByteArray twoPlanes = infoHeader(2, 2, 24);
    twoPlanes[12] = 2;
    QByteArray headerPastCb = infoHeader(2, 2, 24);
    headerPastCb[0] = 44;
    QByteArray coreSized = infoHeader(2, 2, 24);
    coreSized[0] = 12;

    QTest::newRow("rectangle") << emfRecord(emfrec::Rectangle, dwords({0, 0, 10, 10})) << true;
    QTest::newRow("rectangle cut short")
        << emfRecord(emfrec::Rectangle, dwords({0, 0, 10})) << false;
    QTest::newRow("polygon of 3 points") << polygon16(3, 3) << true;
    QTest::newRow("polygon claiming 1000 points") << polygon16(1000, 3) << false;
    QTest::newRow("polygon of no points") << polygon16(0, 0) << false;
    QTest::newRow("polypolygon") << emfRecord(emfrec::PolyPolygon16,
                                              bounds + dwords({1, 3, 3}) + QByteArray(12, '\0'))
                                 << true;
    QTest::newRow("polypolygon whose counts miss the total")
        << emfRecord(emfrec::PolyPolygon16, bounds + dwords({1, 4, 3}) + QByteArray(16, '\0'))
        << false;
    QTest::newRow("select a stock object")
        << emfRecord(emfrec::SelectObject, dwords({0x80000013u})) << true;
    QTest::newRow("select past the stock objects")
        << emfRecord(emfrec::SelectObject, dwords({0x80000014u})) << false;
    QTest::newRow("select object 0") << emfRecord(emfrec::SelectObject, dwords({0})) << false;
    QTest::newRow("select the last handle") << emfRecord(emfrec::SelectObject, dwords({3})) << true;
    QTest::newRow("select past the handle table")
        << emfRecord(emfrec::SelectObject, dwords({4})) << false;
    QTest::newRow("delete a stock object")
        << emfRecord(emfrec::DeleteObject, dwords({0x80000001u})) << false;
    QTest::newRow("scale the window")
        << emfRecord(emfrec::ScaleWindowExtEx, dwords({1, 1, 1, 1})) << true;
    QTest::newRow("scale the window by 1/0")
        << emfRecord(emfrec::ScaleWindowExtEx, dwords({1, 0, 1, 1})) << false;
    QTest::newRow("text") << extTextOutW(4, 0) << true;
    QTest::newRow("text past the record end") << extTextOutW(5, 0) << false;
    QTest::newRow("text spacing past the record end") << extTextOutW(4, 76) << false;
    QTest::newRow("region") << fillRgn(1) << true;
    QTest::newRow("region with rectangles past its data") << fillRgn(2) << false;
    QTest::newRow("clip region reset")
        << emfRecord(emfrec::ExtSelectClipRgn, dwords({0, 5})) << true;
    QTest::newRow("clip region missing")
        << emfRecord(emfrec::ExtSelectClipRgn, dwords({0, 1})) << false;
    QTest::newRow("bitmap, 24-bit") << stretchDiBits(infoHeader(2, 2, 24), bits24) << true;
    QTest::newRow("bitmap, 8-bit with its table")
        << stretchDiBits(infoHeader(2, 2, 8, 0, 2) + colourTable({0, 0xFFFFFF}),
                         QByteArray(8, '\1'))
        << true;
    QTest::newRow("bitmap, 16-bit bit fields")
        << stretchDiBits(infoHeader(2, 2, 16, 3) + dwords({0xF800, 0x07E0, 0x001F}),
                         QByteArray(8, '\0'))
        << true;
    QTest::newRow("bitmap bits a byte short")
        << stretchDiBits(infoHeader(2, 2, 24), bits24.left(15)) << false;
    QTest::newRow("bitmap with a 12-byte header") << stretchDiBits(coreSized, bits24) << false;
    QTest::newRow("bitmap header past its size") << stretchDiBits(headerPastCb, bits24) << false;
    QTest::newRow("bitmap of two planes") << stretchDiBits(twoPlanes, bits24) << false;
    QTest::newRow("bitmap, RLE8") << stretchDiBits(infoHeader(2, 2, 8, 1, 2) +
                                                       colourTable({0, 0xFFFFFF}),
                                                   bytes({2, 1, 0, 0, 2, 0, 0, 1}))
                                  << false;
    QTest::newRow("bitmap without its colour table")
        << stretchDiBits(infoHeader(2, 2, 8), QByteArray(8, '\1')) << false;
    QTest::newRow("bitmap 70000 pixels wide")
        << stretchDiBits(infoHeader(70000, 1, 1), QByteArray(8752, '\0')) << false;
    QTest::newRow("comment") << emfRecord(70, dwords({4, 0})) << false;
}

void TestMetafile::emfRecordRules() {
    QFETCH(QByteArray, record);
    QFETCH(bool, valid);
    const auto* r = reinterpret_cast<const uchar*>(record.constData());
    QCOMPARE(vemra::metafile::emfRecordValid(qFromLittleEndian<quint32>(r), r,
                                             quint32(record.size()), 4),
             valid);
}

void TestMetafile::emfPlanKeepsOnlyValidRecords() {
    using namespace vemra::metafile;
    QByteArray file = emfWithFrame(0, 0, 2540, 2540);
    file.insert(88, emfRecord(emfrec::Rectangle, dwords({0, 0, 10, 10})) +
                        emfRecord(emfrec::SelectObject, dwords({0})) +
                        emfRecord(emfrec::Ellipse, dwords({0, 0, 10})) +
                        emfRecord(emfrec::Polygon16, QByteArray(16, '\0') + dwords({1, 0})));
    QString error;
    const auto plan = planEmf(file, &error);
    QVERIFY2(plan, qPrintable(error));
    QCOMPARE(plan->width, 96);
    QList<quint32> types;
    const QByteArray& s = plan->stream;
    for (qsizetype at = 0; at + 8 <= s.size();
         at += qFromLittleEndian<quint32>(s.constData() + at + 4))
        types << qFromLittleEndian<quint32>(s.constData() + at);
    QCOMPARE(types,
             (QList<quint32>{emfrec::Header, emfrec::Rectangle, emfrec::Polygon16, emfrec::Eof}));
    // The header counts what is left.
    QCOMPARE(qFromLittleEndian<quint32>(s.constData() + 48), quint32(s.size()));
    QCOMPARE(qFromLittleEndian<quint32>(s.constData() + 52), quint32(types.size()));
}

void TestMetafile::farReachingDashesKeepTheirPlace() {
    // A dashed line across the picture (dashes of 5 pixels and gaps of 5)
    // from four million pixels to its left, and the same line starting three
    // pixels further right: cut to the picture, the second line's dashes must
    // lie three pixels right of the first's, as they would uncut. Dashed from
    // the cut instead, both would look alike. (Qt itself places dashes to a
    // pixel, whatever the start.)
    const auto line = [](qint32 from) {
        const QByteArray pen = dwords({1, 1, 1, 0, 0}); // handle 1: PS_DASH, 1 wide, black
        QByteArray polyline = dwords({0, 0, 0, 0, 2});
        polyline += dwords({quint32(from), 100, 300, 100});
        const QByteArray records = emfRecord(vemra::metafile::emfrec::CreatePen, pen) +
                                   emfRecord(vemra::metafile::emfrec::SelectObject, dwords({1})) +
                                   emfRecord(vemra::metafile::emfrec::Polyline, polyline);
        QImage image;
        QString error;
        if (!renderEmf(emfPicture(records), image, &error))
            qWarning("%s", qPrintable(error));
        QString dashes;
        for (int x = 0; x < image.width(); ++x)
            dashes += qGray(image.pixel(x, 100)) < 128 ? '#' : '.';
        return dashes;
    };
    const QString first = line(-4000000), second = line(-3999997);
    QCOMPARE(first.size(), 200);
    QVERIFY(first.count('#') > 70 && first.count('#') < 130); // dashed
    bool moved = false;
    for (int shift : {2, 3, 4})
        moved = moved || first.mid(10, 180) == second.mid(10 + shift, 180);
    QVERIFY2(moved, qPrintable(QStringLiteral("\n%1\n%2").arg(first, second)));
}

void TestMetafile::farOutlineDashesCountFromItsFirstCorner() {
    // A dashed, unfilled triangle whose first corner is in the picture and
    // whose other two lie millions of pixels away, and a dashed line along
    // its first side alone: right of that corner only the first side shows,
    // and its dashes must lie where the line's do, counted from the corner.
    const auto draw = [](quint32 type, int points) {
        const qint32 r = 4000000;
        QByteArray shape = dwords({0, 0, 0, 0, quint32(points)});
        shape += dwords({100, 20, quint32(100 + r), quint32(20 + 2 * r)});
        if (points == 3)
            shape += dwords({quint32(100 - r), quint32(20 + 2 * r)});
        const QByteArray records =
            emfRecord(vemra::metafile::emfrec::CreatePen, dwords({1, 1, 1, 0, 0})) + // dashed
            emfRecord(vemra::metafile::emfrec::SelectObject, dwords({1})) +
            emfRecord(vemra::metafile::emfrec::SelectObject, dwords({0x80000005u})) + // no fill
            emfRecord(type, shape);
        QImage image;
        if (!renderEmf(emfPicture(records), image))
            return QImage();
        return image.copy(110, 0, 90, 200);
    };
    const QImage triangle = draw(vemra::metafile::emfrec::Polygon, 3);
    const QImage side = draw(vemra::metafile::emfrec::Polyline, 2);
    QVERIFY(!side.isNull());
    QCOMPARE(compareImages(triangle, side), QString());
}

void TestMetafile::farReachingFill_data() {
    QTest::addColumn<qint32>("reach");
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<quint32>("pen"); // a stock object
    // A drawing of 200 x 200 pixels is drawn as it stands while it stays
    // within its own size of the picture; Qt cuts by itself only past 2^23.
    const quint32 noPen = 0x80000008u, whitePen = 0x80000006u;
    QTest::newRow("within") << 150 << 0 << noPen;
    QTest::newRow("beyond") << 4000000 << 0 << noPen;
    QTest::newRow("beyond, frame not at the origin") << 4000000 << 96 << noPen;
    // The outline, cut alike, must stay on the triangle's edges.
    QTest::newRow("beyond, outlined") << 4000000 << 0 << whitePen;
}

void TestMetafile::farReachingFill() {
    QFETCH(qint32, reach);
    QFETCH(qint32, offset);
    QFETCH(quint32, pen);
    // A black triangle from the top left corner whose two other corners lie
    // `reach` to each side and twice as far down: inside the picture it
    // covers y >= 2x. Drawn with its far corners moved in to the limit, its
    // edge would turn to y = x.
    const auto at = [offset](qint32 v) { return quint32(v + offset); };
    QByteArray polygon = dwords({0, 0, 0, 0, 3});
    polygon += dwords({at(0), at(0), at(reach), at(2 * reach), at(-reach), at(2 * reach)});
    const QByteArray records =
        emfRecord(vemra::metafile::emfrec::SelectObject, dwords({0x80000004u})) + // black
        emfRecord(vemra::metafile::emfrec::SelectObject, dwords({pen})) +
        emfRecord(vemra::metafile::emfrec::Polygon, polygon);
    QImage image;
    QString error;
    QVERIFY2(renderEmf(emfPicture(records, offset), image, &error), qPrintable(error));
    QCOMPARE(image.size(), QSize(200, 200));
    for (int x : {1, 20, 50, 80, 97}) {
        for (int y : {5, 40, 100, 150, 199}) {
            if (std::abs(y - 2 * x) < 4)
                continue; // the edge's anti-aliasing
            const QRgb expected = y > 2 * x ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            QVERIFY2((image.pixel(x, y) | 0xff000000u) == expected,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3")
                                    .arg(x)
                                    .arg(y)
                                    .arg(image.pixel(x, y), 8, 16, QLatin1Char('0'))));
        }
    }
}

void TestMetafile::farOutlineKeepsItsEdge_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("outlined"); // hollow with a pen, else filled without one
    for (const char* format : {"wmf", "emf"}) {
        QTest::addRow("%s, filled", format) << QStringLiteral("wedge.%1").arg(format) << false;
        QTest::addRow("%s, outlined", format) << QStringLiteral("wedge.%1").arg(format) << true;
    }
}

void TestMetafile::farOutlineKeepsItsEdge() {
    QFETCH(QString, name);
    QFETCH(bool, outlined);
    // A wedge along the bottom of a picture of 1000 x 1000 whose far corners
    // lie 30 picture widths to the left: its upper edge crosses the picture
    // from y = 967.7 at the left to 1000 at the right. Its far corner moved
    // in to 9024 pixels out, the edge would start at 900.
    MetafileShape wedge;
    wedge.points = {{-30000, 0}, {1000, 1000}, {-30000, 1000}};
    wedge.penWidth = outlined ? 1 : 0;
    if (!outlined)
        wedge.fill = 0x000000;
    const QImage image = loaded(name, name.endsWith("wmf") ? makeShapeWmf(1000, 1000, wedge)
                                                           : makeShapeEmf(1000, 1000, wedge));
    QCOMPARE(image.size(), QSize(1000, 1000));
    for (int x : {0, 100, 300, 500, 700, 900}) {
        const double edge = (x + 0.5 + 30000) * 1000 / 31000; // at the column's centre
        int top = 0;
        while (top < 1000 && qGray(image.pixel(x, top)) >= 128)
            ++top;
        QVERIFY2(std::abs(top + 0.5 - edge) <= 2,
                 qPrintable(QStringLiteral("column %1: the edge is at row %2, not at %3")
                                .arg(x)
                                .arg(top)
                                .arg(edge, 0, 'f', 1)));
    }
}

void TestMetafile::penKeepsItsWidth_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("extendedPen");
    QTest::addColumn<int>("width");
    for (int width : {1, 3, 10}) {
        QTest::addRow("emf CREATEPEN %d", width) << "pen.emf" << false << width;
        QTest::addRow("emf EXTCREATEPEN %d", width) << "pen.emf" << true << width;
        QTest::addRow("wmf %d", width) << "pen.wmf" << false << width;
    }
}

void TestMetafile::penKeepsItsWidth() {
    QFETCH(QString, name);
    QFETCH(bool, extendedPen);
    QFETCH(int, width);
    // A black line across a white picture: the ink in a column across it,
    // anti-aliased or not, adds up to the pen's width.
    MetafileShape line;
    line.points = {{20, 100}, {180, 100}};
    line.closed = false;
    line.penWidth = width;
    line.extendedPen = extendedPen;
    const QImage image = loaded(name, name.endsWith("wmf") ? makeShapeWmf(200, 200, line)
                                                           : makeShapeEmf(200, 200, line));
    QCOMPARE(image.size(), QSize(200, 200));
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        ink += (255 - qGray(image.pixel(100, y))) / 255.0;
    QVERIFY2(std::abs(ink - width) <= 0.6,
             qPrintable(QStringLiteral("a line %1 pixels wide").arg(ink, 0, 'f', 2)));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
