#include "images/Metafile.h"
#include "support/ImageCompare.h"
#include "tools/MetafileWriter.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <functional>
#include <optional>

namespace {

using Renderer = std::function<bool(QByteArrayView, QImage&, QString*)>;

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
};

void TestMetafile::sampleScene_data() {
    QTest::addColumn<Renderer>("render");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::newRow("wmf 320x240") << Renderer(renderWmf) << makeSampleWmf(320, 240)
                                 << QSize(320, 240);
    QTest::newRow("wmf 97x61") << Renderer(renderWmf) << makeSampleWmf(97, 61) << QSize(97, 61);
    QTest::newRow("emf 320x240") << Renderer(renderEmf) << makeSampleEmf(320, 240)
                                 << QSize(320, 240);
    QTest::newRow("emf 97x61") << Renderer(renderEmf) << makeSampleEmf(97, 61) << QSize(97, 61);
}

void TestMetafile::sampleScene() {
    QFETCH(Renderer, render);
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QImage image;
    QString error;
    QVERIFY2(render(file, image, &error), qPrintable(error));
    QCOMPARE(image.size(), size);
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
    // The line: dark within a pixel of its row, white a little above.
    const int ly = int(line[2] * size.height());
    const int lx = int((line[0] + line[1]) / 2 * size.width());
    int darkest = 255;
    for (int y = ly - 1; y <= ly + 1; ++y)
        darkest = std::min(darkest, qGray(image.pixel(lx, y)));
    QVERIFY2(darkest < 64, qPrintable(QString::number(darkest)));
    QCOMPARE(image.pixel(lx, ly - 4) | 0xff000000u, qRgb(255, 255, 255));
}

void TestMetafile::size_data() {
    QTest::addColumn<Renderer>("render");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    auto wmf = [](int l, int t, int r, int b, int inch) {
        return Wmf().build(std::array{l, t, r, b, inch});
    };
    const Renderer w = renderWmf, e = renderEmf;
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
    const Renderer w = renderWmf, e = renderEmf;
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
    QTest::newRow("wmf after header") << Renderer(renderWmf) << wmf.left(22 + 18) << false;
    QTest::newRow("wmf mid-record") << Renderer(renderWmf) << wmf.left(wmfRect + 9) << true;
    QByteArray hugeRecord = wmf.left(wmfRect);
    put32(hugeRecord, 0x7fffffff); // a record claiming 4 GB
    put16(hugeRecord, 0x0418);
    hugeRecord.append(wmf.mid(wmfRect));
    QTest::newRow("wmf huge record") << Renderer(renderWmf) << hugeRecord << true;
    QTest::newRow("emf after header") << Renderer(renderEmf) << emf.left(108) << false;
    QTest::newRow("emf mid-record") << Renderer(renderEmf) << emf.left(emfRect + 10) << true;
    QByteArray hugeEmf = emf.left(emfRect);
    put32(hugeEmf, 39);
    put32(hugeEmf, 0xfffffff0u);
    hugeEmf.append(emf.mid(emfRect));
    QTest::newRow("emf huge record") << Renderer(renderEmf) << hugeEmf << true;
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
    QImage image;
    QString error;
    QVERIFY2(renderWmf(file, image, &error), qPrintable(error));
    QCOMPARE(image.pixel(30, 30) | 0xff000000u, qRgb(255, 0, 0));
    QCOMPARE(image.pixel(70, 30) | 0xff000000u, qRgb(0, 255, 0));
    QCOMPARE(image.pixel(30, 70) | 0xff000000u, qRgb(0, 0, 255));
    QCOMPARE(image.pixel(70, 70) | 0xff000000u, qRgb(255, 255, 255));
    QCOMPARE(image.pixel(5, 5) | 0xff000000u, qRgb(255, 255, 255));
}

QTEST_MAIN(TestMetafile)
#include "tst_metafile.moc"
