/*
 * Tests the picture effects at three levels: the pure geometry of stripes, shapes and cells, the
 * tone and BMP helpers of the image loader, and whole runs drawn on an in-memory screen. The drawn
 * runs go through Stage, which hands its picture, state and surface to EffectStep one step at a
 * time; step 0 clears the place and draws the start image, later steps reveal the picture. The
 * tests then read pixels back and compare them with the source picture or with a formula. Tests
 * that depend on random choices seed the generator first, which makes them repeatable.
 */
#include "effects/EffectGeometry.h"
#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/BmpCodec.h"
#include "platform/Clock.h"
#include "slideshow/PictureDecoder.h"
#include "support/ImageCompare.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using vemra::CellGrid;
using vemra::Shape;
using vemra::ShapeReveal;
using vemra::SpanRegion;

Q_DECLARE_METATYPE(TRect)
Q_DECLARE_METATYPE(QList<TRect>)
Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

// A picture in which every pixel has a colour of its own, never black or grey.
QImage distinctPicture(int w, int h) {
    // Red stays within 40 to 239, green within 30 to 239 and blue within 10 to 189, so a black
    // pixel on a stage was not drawn from this picture, nor was one in the margin colour (255, 0,
    // 255). Several tests count on this to tell hidden from shown.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb(40 + (x * 7) % 200, 30 + (y * 5) % 210, 10 + ((x + y) * 3) % 180));
    return image;
}

// An effect's stage: `picture` placed at (x, y) on a surface that leaves a
// margin, with the state the effect keeps between steps.
struct Stage {
    // Must stay above `surface`: members are built in the order they are declared, and the surface
    // is made from this image. The constructor gives the image its size and colour afterwards.
    QImage screen;
    vemra::DrawingSurface surface{screen};
    ShownPicture picture;
    EffectCells cells;
    int x = 7, y = 3;
    int S = 0, T = 0;
    int startImage = 0;
    int screenBitsPerPixel = 32;

    Stage(const QImage& shown, int lastStep, int ticks)
        : S(lastStep)
        , T(ticks) {
        picture.bitmap.assign(shown.convertToFormat(QImage::Format_RGB32), PixelFormat::pf32bit);
        screen = QImage(shown.width() + 14, shown.height() + 6, QImage::Format_RGB32);
        screen.fill(qRgb(255, 0, 255)); // what the screen held before
    }
    // Draws one step; what it leaves in `cells` and on the screen is the start of the next. A test
    // that replaces picture.bitmap must do so before its first step, as the display copy is made
    // just while it is null.
    EffectReport step(int effect, int c, const TRect& erase = {}) {
        // As the show does: the screen copy is made from the bitmap on first use.
        if (picture.display.isNull())
            picture.display = DisplayImageOf(picture.bitmap);
        const EffectInput input{
            picture, x, y,     c,          picture.bitmap.width(), picture.bitmap.height(),
            S,       T, erase, startImage, screenBitsPerPixel};
        return EffectStep(surface, effect, input, cells);
    }
    // Runs from step 0 up to and including `last`, so a `last` of 0 stops at the start image. Each
    // step gets the whole screen, margin included, as its erase rectangle; the report is that of
    // the final step.
    EffectReport runSteps(int effect, int last) {
        const TRect erase{0, 0, screen.width(), screen.height()};
        EffectReport report;
        for (int c = 0; c <= last; ++c)
            report = step(effect, c, erase);
        return report;
    }
    QRgb at(int px, int py) const { return screen.pixel(x + px, y + py); }
};

QList<TRect> rectsOf(int effect, int W, int H, int S, int c) {
    const std::vector<TRect> v = vemra::stripeRects(effect, W, H, S, c);
    return QList<TRect>(v.begin(), v.end());
}

} // namespace

// Qt Test runs each test slot by itself, once for each row of the _data slot of the same name if
// there is one. The tests that draw build their own Stage; what passes from one test to the next
// is the image loader and the state of the random generator.
class TestEffects : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateImageLoader(); }
    void stripeGeometry_data();
    void stripeGeometry();
    void stripeReach_data();
    void stripeReach();
    void shapeGeometry_data();
    void shapeGeometry();
    void ringsTileWithoutOverlap_data();
    void ringsTileWithoutOverlap();
    void fadeOpacity_data();
    void fadeOpacity();
    void cellGrid();
    void indexedBmpLayout_data();
    void indexedBmpLayout();
    void indexedBmpBeyondTheAddressSpace();
    void toneTables();
    void tonedCopyOfTrueColour();
    void tonedCopyOfIndexed();
    void tonedCopyRefusals();
    void chooseEffect();
    void finalPictureAndKeptPixels_data();
    void finalPictureAndKeptPixels();
    void effectOneReleasesItsMarks();
    void effectOneDrawsOnceACell();
    void fadeFollowsItsFormula_data();
    void fadeFollowsItsFormula();
    void startImages();
    void startImageFromGreyCopy_data();
    void startImageFromGreyCopy();
};

void TestEffects::stripeGeometry_data() {
    QTest::addColumn<int>("effect");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("S");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("first"); // index of the first rectangle compared
    QTest::addColumn<QList<TRect>>("rects");
    QTest::newRow("2: H 100, bands of 5, row c-1 of each")
        << 2 << QSize(50, 100) << 24 << 3 << 0
        << QList<TRect>{{0, 2, 50, 3}, {0, 7, 50, 8}, {0, 12, 50, 13}};
    // The list runs past the picture: rows 0 to 6 exist, yet index 7 is row 7. Rectangles from
    // stripeRects may thus lie outside the picture.
    QTest::newRow("2: H 7, one-row bands")
        << 2 << QSize(50, 7) << 24 << 1 << 6 << QList<TRect>{{0, 6, 50, 7}, {0, 7, 50, 8}};
    QTest::newRow("3: W 101, step 2, band 0")
        << 3 << QSize(101, 40) << 5 << 2 << 0 << QList<TRect>{{53, 0, 55, 40}, {49, 0, 51, 40}};
    QTest::newRow("8: W 101 H 61, step 1, frame 0")
        << 8 << QSize(101, 61) << 5 << 1 << 0
        << QList<TRect>{{51, 31, 52, 32}, {50, 31, 51, 32}, {51, 30, 52, 31}, {51, 31, 52, 32}};
    // Four rectangles make one frame: top, right, bottom, left. Since step 1 its box has grown
    // from 1 x 1 to 5 x 5 pixels, one pixel outward a step on each side. The right and bottom
    // sides start two before the exclusive end of the box: 54 - 2 = 52 and 34 - 2 = 32.
    QTest::newRow("8: W 101 H 61, step 3, frame 0")
        << 8 << QSize(101, 61) << 5 << 3 << 0
        << QList<TRect>{{49, 29, 54, 30}, {52, 29, 53, 34}, {49, 32, 54, 33}, {49, 29, 50, 34}};
}

void TestEffects::stripeGeometry() {
    QFETCH(int, effect);
    QFETCH(QSize, size);
    QFETCH(int, S);
    QFETCH(int, c);
    QFETCH(int, first);
    QFETCH(QList<TRect>, rects);
    const QList<TRect> all = rectsOf(effect, size.width(), size.height(), S, c);
    QCOMPARE(all.mid(first, rects.size()), rects);
}

// The columns (or rows) a side of an effect covers over one step, or over all steps.
void TestEffects::stripeReach_data() {
    QTest::addColumn<int>("effect");
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("S");
    QTest::addColumn<int>("c");    // 0: all steps
    QTest::addColumn<int>("side"); // 0 right, 1 left
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // exclusive
    QTest::newRow("4: W 101, step 2, right") << 4 << 101 << 5 << 2 << 0 << 62 << 82;
    QTest::newRow("4: W 101, step 2, left") << 4 << 101 << 5 << 2 << 1 << 21 << 41;
    // c is 0, so the sweep covers all 24 steps and just the lowest column is checked. The effect
    // leaves out columns 0 and 1, as finalPictureAndKeptPixels also expects.
    QTest::newRow("4: W 1920, left stops at column 2") << 4 << 1920 << 24 << 0 << 1 << 2 << 960 + 2;
    QTest::newRow("5: H 101 (rows), step 2, lower") << 5 << 101 << 5 << 2 << 0 << 62 << 82;
}

void TestEffects::stripeReach() {
    QFETCH(int, effect);
    QFETCH(int, W);
    QFETCH(int, S);
    QFETCH(int, c);
    QFETCH(int, side);
    QFETCH(int, from);
    QFETCH(int, to);
    // Joins the rectangles of one side into a single range. They alternate, with side 0 (right, or
    // lower) first, hence the stride of 2 from `side`. For effect 5 the value called W is the
    // height, and rows are measured. With no rectangle at all lo stays INT_MAX and the comparison
    // fails.
    int lo = INT_MAX, hi = INT_MIN;
    for (int step = c ? c : 1; step <= (c ? c : S); ++step) {
        const QList<TRect> rects =
            effect == 4 ? rectsOf(4, W, 10, S, step) : rectsOf(5, 10, W, S, step);
        for (qsizetype i = side; i < rects.size(); i += 2) {
            const TRect& r = rects[i];
            lo = std::min(lo, effect == 4 ? r.left : r.top);
            hi = std::max(hi, effect == 4 ? r.right : r.bottom);
        }
    }
    QCOMPARE(lo, from);
    if (c)
        QCOMPARE(hi, to);
}

void TestEffects::shapeGeometry_data() {
    QTest::addColumn<int>("effect");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<QPoint>>(
        "now"); // polygon, or the ellipse box as two corners (exclusive)
    QTest::addColumn<QList<QPoint>>("before");
    QTest::addColumn<TRect>("reveal");
    // The picture is 1001 x 601 at (7, 3), and the shapes are built around (508, 304). Shapes are
    // given in surface coordinates, `reveal` in those of the picture: in the first row 365 - 7 =
    // 358 and 218 - 3 = 215.
    const TRect whole{0, 0, 1001, 601};
    QTest::newRow("9 step 1") << 9 << 1 << 0 << QList<QPoint>{{365, 218}, {651, 390}}
                              << QList<QPoint>{} << TRect{358, 215, 644, 387};
    QTest::newRow("9 step 2") << 9 << 2 << 0 << QList<QPoint>{{222, 132}, {794, 476}}
                              << QList<QPoint>{{365, 218}, {651, 390}} << TRect{215, 129, 787, 473};
    // The diamond's half-width is 709 - 508 = 201 and its half-height 425 - 304 = 121, each just
    // above a fifth of the picture's 1001 and 601, so that five such steps are enough to cover all
    // of it.
    QTest::newRow("10 step 1") << 10 << 1 << 0
                               << QList<QPoint>{{307, 304}, {508, 183}, {709, 304}, {508, 425}}
                               << QList<QPoint>{} << TRect{300, 180, 702, 422};
    QTest::newRow("11 step 1 right")
        << 11 << 1 << 0 << QList<QPoint>{{1008, 183}, {807, 304}, {1008, 425}} << QList<QPoint>{}
        << whole;
    QTest::newRow("11 step 1 left") << 11 << 1 << 1 << QList<QPoint>{{7, 183}, {208, 304}, {7, 425}}
                                    << QList<QPoint>{} << whole;
    QTest::newRow("12 step 1 bottom")
        << 12 << 1 << 0 << QList<QPoint>{{307, 604}, {508, 483}, {709, 604}} << QList<QPoint>{}
        << whole;
    QTest::newRow("12 step 1 top") << 12 << 1 << 1 << QList<QPoint>{{307, 3}, {508, 124}, {709, 3}}
                                   << QList<QPoint>{} << whole;
    // Step 1 already has a `before`, unlike the rows for effects 9 to 12. The apex moves outward
    // from the middle at 508 to 609, so the triangle shrinks, and the ring between the two is what
    // the step shows.
    QTest::newRow("13 step 1 right, a ring at once")
        << 13 << 1 << 0 << QList<QPoint>{{1008, 3}, {609, 304}, {1008, 604}}
        << QList<QPoint>{{1008, 3}, {508, 304}, {1008, 604}} << whole;
}

void TestEffects::shapeGeometry() {
    QFETCH(int, effect);
    QFETCH(int, c);
    QFETCH(int, index);
    QFETCH(QList<QPoint>, now);
    QFETCH(QList<QPoint>, before);
    QFETCH(TRect, reveal);
    const std::vector<ShapeReveal> reveals = vemra::shapeReveals(effect, 1001, 601, 5, 7, 3, c);
    QVERIFY(size_t(index) < reveals.size());
    const ShapeReveal& r = reveals[size_t(index)];
    auto matches = [&](const Shape& s, const QList<QPoint>& points) {
        // QRect takes its second corner as the last pixel inside, while the data rows give the
        // corner just outside, so one is taken off.
        if (s.ellipse)
            return points.size() == 2 && s.box == QRect(points[0], points[1] - QPoint(1, 1));
        return s.polygon == QPolygon(points);
    };
    QVERIFY(matches(r.now, now));
    QCOMPARE(r.before.has_value(), !before.isEmpty());
    if (r.before)
        QVERIFY(matches(*r.before, before));
    QCOMPARE(r.reveal, reveal);
}

void TestEffects::ringsTileWithoutOverlap_data() {
    QTest::addColumn<int>("effect");
    for (int e : {9, 10, 11, 12, 13})
        QTest::newRow(qPrintable(QString::number(e))) << e;
}

// One rasterisation rule for every shape of an effect: the rings of
// successive steps neither overlap nor leave gaps.
void TestEffects::ringsTileWithoutOverlap() {
    QFETCH(int, effect);
    const int W = 301, H = 181, S = 12;
    auto toRegion = [](const SpanRegion& spans) {
        QRegion region;
        for (int y = spans.top(); y < spans.top() + spans.rowCount(); ++y) {
            const std::span<const int> runs = spans.row(y);
            for (size_t k = 0; k + 1 < runs.size(); k += 2)
                region += QRect(runs[k], y, runs[k + 1] - runs[k], 1);
        }
        return region;
    };
    const size_t sides = vemra::shapeReveals(effect, W, H, S, 0, 0, 1).size();
    for (size_t side = 0; side < sides; ++side) {
        QRegion covered;
        // The xor of a step's shape with the one before it works for growing and for shrinking
        // shapes alike. As each shape in between cancels out, the rings together must give the
        // last shape, or for effect 13 the last one against the first `before`.
        for (int c = 1; c <= S; ++c) {
            const ShapeReveal r = vemra::shapeReveals(effect, W, H, S, 0, 0, c)[side];
            const SpanRegion spans =
                r.before ? r.now.spans().xored(r.before->spans()) : r.now.spans();
            const QRegion ring = toRegion(spans);
            QVERIFY2((covered & ring).isEmpty(),
                     qPrintable(QStringLiteral("step %1 overlaps").arg(c)));
            covered += ring;
        }
        const ShapeReveal last = vemra::shapeReveals(effect, W, H, S, 0, 0, S)[side];
        SpanRegion expected = last.now.spans();
        if (effect == 13) // the wedges open from the apex at the centre
            expected =
                expected.xored(vemra::shapeReveals(effect, W, H, S, 0, 0, 1)[side].before->spans());
        QCOMPARE(covered, toRegion(expected));
        // Guards against a pass with nothing drawn: empty spans would neither overlap nor leave a
        // gap.
        QVERIFY(expected.area() > 0);
    }
}

// Opacity is 0 at step 1 and 255 at the last step, and it rises slowly at first: half way, at step
// 12, it is 73 and not 127. The last value matters most, as it makes the final blend the picture
// itself.
void TestEffects::fadeOpacity_data() {
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("alpha");
    for (const auto& [c, a] :
         {std::pair{1, 0}, {2, 2}, {3, 6}, {6, 21}, {12, 73}, {18, 151}, {23, 236}, {24, 255}})
        QTest::newRow(qPrintable(QStringLiteral("step %1").arg(c))) << c << a;
}

void TestEffects::fadeOpacity() {
    QFETCH(int, c);
    QFETCH(int, alpha);
    QCOMPARE(vemra::fadeOpacity(c, 24), alpha);
}

void TestEffects::cellGrid() {
    // Cells are 5 pixels wide and high: 23 x 12 pixels need 5 columns and 3 rows, and 15 cells
    // over 5 steps make 3 a step.
    const CellGrid g = vemra::cellGridFor(23, 12, 5);
    QCOMPARE(g.cols, 5);
    QCOMPARE(g.rows, 3);
    QCOMPARE(g.count, 15);
    QCOMPARE(g.perStep, 3);
    // The last cell hangs over the picture's edge, ending at column 25 and row 15 of a 23 x 12
    // picture; the rectangle is not cut to fit.
    QCOMPARE(vemra::cellRect(g, 14), (TRect{20, 10, 25, 15}));
    QCOMPARE(vemra::cellGridFor(0, 0, 3).count, 4);
}

void TestEffects::indexedBmpLayout_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("stride");
    QTest::newRow("W 1") << 1 << 2 << 4;
    QTest::newRow("W 4") << 4 << 2 << 4;
    QTest::newRow("W 5") << 5 << 3 << 8;
    QTest::newRow("W 0") << 0 << 3 << 0;
    QTest::newRow("H 0") << 7 << 0 << 8;
}

void TestEffects::indexedBmpBeyondTheAddressSpace() {
    if (sizeof(void*) != 4)
        QSKIP("only a 32-bit process cannot index these sizes");
    // 2 GiB and 4 GiB of pixels: refused, not wrapped to a size that fits.
    QByteArray stream("kept");
    TImageLoader::IndexedBmpLayout layout;
    // 46341 is the smallest side whose square passes 2^31: 46341 x 46341 = 2147488281. A refusal
    // must also leave the stream's old bytes alone.
    QVERIFY(!ImageLoader->BuildIndexedBmp(stream, 46341, 46341, layout));
    QVERIFY(!ImageLoader->BuildIndexedBmp(stream, 65535, 65535, layout));
    QCOMPARE(stream, QByteArray("kept"));
}

void TestEffects::indexedBmpLayout() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, stride);
    QByteArray stream;
    TImageLoader::IndexedBmpLayout layout;
    QVERIFY(ImageLoader->BuildIndexedBmp(stream, w, h, layout));
    QCOMPARE(layout.stride, stride);
    QCOMPARE(stream.size(), 1078 + stride * h);
    QCOMPARE(layout.colorTable, 54);
    // Rows are stored bottom up, so the picture's top row comes last. For 5 x 3 the stride is 8
    // and the top row begins at 1078 + 2 x 8 = 1094. With a height of 0 the formula gives 1070,
    // which is no row at all.
    QCOMPARE(layout.rowZero, 1078 + (h - 1) * stride);
    auto le = [&](int offset, int bytes) {
        quint32 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | uchar(stream[offset + i]);
        return v;
    };
    QCOMPARE(stream.left(2), QByteArray("BM"));
    QCOMPARE(le(2, 4), quint32(stride * h + 1024 + 54));
    QCOMPARE(le(6, 4), 0u);
    QCOMPARE(le(10, 4), 1078u);
    QCOMPARE(le(14, 4), 40u);
    QCOMPARE(le(18, 4), quint32(w));
    QCOMPARE(le(22, 4), quint32(h));
    QCOMPARE(le(26, 2), 1u);
    QCOMPARE(le(28, 2), 8u);
    QCOMPARE(le(30, 4), 0u);
    QCOMPARE(le(34, 4), quint32(stride * h));
    QCOMPARE(le(38, 4), 0u);
    QCOMPARE(le(42, 4), 0u);
    QCOMPARE(le(46, 4), 256u);
    QCOMPARE(le(50, 4), 0u);
}

void TestEffects::toneTables() {
    // Sepia's telling rows, and the other tones at one level.
    QCOMPARE(ToneColor(1, 255), qRgb(255, 229, 198));
    QCOMPARE(ToneColor(1, 128), qRgb(128, 115, 99));
    QCOMPARE(ToneColor(1, 100), qRgb(100, 90, 78));
    // The tones share their levels and differ in which channel gets them: at 100 each uses 100, 90
    // and 78. The kinds in the loop below, a negative one among them, give plain grey.
    QCOMPARE(ToneColor(2, 100), qRgb(78, 90, 100));
    QCOMPARE(ToneColor(3, 100), qRgb(90, 100, 78));
    for (int kind : {0, 4, 5, -1, 99})
        QCOMPARE(ToneColor(kind, 77), qRgb(77, 77, 77));
    QCOMPARE(GreyLevel(255, 255, 255), 255);
    // The arguments are blue, green, red. The mean is cut down, not rounded: 2 / 3 gives 0.
    QCOMPARE(GreyLevel(1, 1, 0), 0);
    QCOMPARE(GreyLevel(2, 2, 2), 2);
}

void TestEffects::tonedCopyOfTrueColour() {
    for (const QImage::Format layout :
         {QImage::Format_BGR888, QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image(5, 2, QImage::Format_ARGB32);
        image.fill(qRgb(0, 0, 0));
        image.setPixel(0, 0, qRgba(255, 255, 255, 0)); // the fourth byte plays no part
        image.setPixel(1, 0, qRgb(0, 1, 1));           // (1, 1, 0) in blue, green, red
        image.setPixel(4, 1, qRgb(30, 60, 90));
        Bitmap picture;
        picture.assign(image.convertToFormat(layout), layout == QImage::Format_BGR888
                                                          ? PixelFormat::pf24bit
                                                          : PixelFormat::pf32bit);
        Bitmap toned;
        QVERIFY(ImageLoader->MakeTonedCopy(toned, picture, 1));
        QCOMPARE(toned.pixelFormat(), PixelFormat::pf8bit);
        QCOMPARE(toned.colorTable().size(), 256);
        QCOMPARE(toned.image().pixelIndex(0, 0), 255); // row 0 stays on top
        QCOMPARE(toned.image().pixelIndex(1, 0), 0);
        // (30 + 60 + 90) / 3 = 60. For true colour the index is the grey level itself and the tone
        // lies in the colour table alone, which is what allows a grey copy to be retoned later.
        QCOMPARE(toned.image().pixelIndex(4, 1), 60);
        QCOMPARE(toned.image().pixel(4, 1), ToneColor(1, 60));
    }
}

void TestEffects::tonedCopyOfIndexed() {
    QImage image(3, 2, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table << qRgb(i * 10, i * 5, 200 - i * 3);
    image.setColorTable(table);
    image.fill(3);
    image.setPixel(2, 1, 15);
    Bitmap picture;
    picture.assign(image, PixelFormat::pf8bit);
    Bitmap toned;
    QVERIFY(ImageLoader->MakeTonedCopy(toned, picture, 2));
    QCOMPARE(toned.colorTable().size(), 16); // the picture's own table size
    QCOMPARE(toned.image().pixelIndex(2, 1), 15);
    // An indexed picture keeps its pixel indexes and only its table is toned. Entry 15 is (150,
    // 75, 155), whose mean 380 / 3 is cut to 126.
    QCOMPARE(toned.colorTable()[15], ToneColor(2, GreyLevel(200 - 45, 75, 150)));

    Bitmap mono;
    QImage bits(9, 1, QImage::Format_Mono);
    bits.setColorTable({qRgb(10, 20, 30), qRgb(250, 250, 250)});
    bits.fill(1);
    mono.assign(bits, PixelFormat::pf1bit);
    QVERIFY(ImageLoader->MakeTonedCopy(toned, mono, 3));
    QCOMPARE(toned.colorTable(), (QList<QRgb>{ToneColor(3, 20), ToneColor(3, 250)}));
}

void TestEffects::tonedCopyRefusals() {
    Bitmap toned;
    Bitmap picture;
    picture.assign(QImage(4, 4, QImage::Format_RGB16), PixelFormat::pf16bit);
    QVERIFY(!ImageLoader->MakeTonedCopy(toned, picture, 0));
    picture.assign(QImage(4, 4, QImage::Format_RGB555), PixelFormat::pf15bit);
    QVERIFY(!ImageLoader->MakeTonedCopy(toned, picture, 0));
    picture.assign(QImage(65536, 1, QImage::Format_RGB32), PixelFormat::pf32bit);
    // Starts as true so the test can see it being set to false: this refusal is about the width of
    // 65536, not about memory.
    bool memoryShort = true;
    QVERIFY(!ImageLoader->MakeTonedCopy(toned, picture, 0, &memoryShort));
    QVERIFY(!memoryShort);
    QVERIFY(toned.empty());
}

void TestEffects::chooseEffect() {
    ScreenSaverSettings settings;
    std::fill(std::begin(settings.effect), std::end(settings.effect), false);
    QCOMPARE(ChooseEffect(settings), 0);
    // The flags count from 0 and the effects from 1, so flag 3 is effect 4; 0 is left to mean that
    // none is switched on.
    settings.effect[3] = true;
    platform::seedRandom(9);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(ChooseEffect(settings), 4);
    std::fill(std::begin(settings.effect), std::end(settings.effect), true);
    int counts[14] = {};
    // 13000 draws over 13 effects make about 1000 each with a standard deviation near 30, so the
    // limits of 800 and 1200 leave wide room for chance yet catch a favoured effect.
    for (int i = 0; i < 13000; ++i)
        ++counts[ChooseEffect(settings)];
    QCOMPARE(counts[0], 0);
    for (int e = 1; e <= 13; ++e)
        QVERIFY2(counts[e] > 800 && counts[e] < 1200, qPrintable(QString::number(counts[e])));
}

// After the last step: every pixel shows the picture, except those the
// effect never reaches, which keep the start image (black here).
void TestEffects::finalPictureAndKeptPixels_data() {
    QTest::addColumn<int>("effect");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("S");
    QTest::addColumn<QList<QPoint>>("kept");
    const QSize small(61, 41);
    for (int e : {2, 3, 5, 6, 7, 10, 11, 12, 13})
        QTest::newRow(qPrintable(QStringLiteral("effect %1 completes").arg(e)))
            << e << small << 6 << QList<QPoint>{};
    QTest::newRow("effect 1 completes") << 1 << small << 6 << QList<QPoint>{};
    QTest::newRow("effect 4, columns 0 and 1 stay")
        << 4 << QSize(1920, 4) << 24 << QList<QPoint>{{0, 0}, {1, 3}};
    QTest::newRow("effect 8, outer columns stay")
        << 8 << QSize(1920, 1080) << 24
        << QList<QPoint>{{0, 500}, {1, 10}, {1918, 500}, {1919, 1079}};
    QTest::newRow("effect 9, corners stay")
        << 9 << QSize(1920, 1080) << 24
        << QList<QPoint>{{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}};
}

void TestEffects::finalPictureAndKeptPixels() {
    QFETCH(int, effect);
    QFETCH(QSize, size);
    QFETCH(int, S);
    QFETCH(QList<QPoint>, kept);
    const QImage picture = distinctPicture(size.width(), size.height());
    Stage stage(picture, S, S + 10);
    platform::seedRandom(4);
    const EffectReport last = stage.runSteps(effect, S);
    for (const QPoint& p : kept)
        QCOMPARE(stage.at(p.x(), p.y()), qRgb(0, 0, 0));
    int wrong = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (kept.contains(QPoint(x, y)))
                continue;
            // Effects 4 and 8 must leave these columns black over their full height. For effect 9
            // a black pixel is passed over wherever it lies, so there the loop checks the colours
            // that were drawn, not how far the ellipses reached.
            const bool edgeColumn =
                (effect == 4 && x < 2) || (effect == 8 && (x < 2 || x >= size.width() - 2));
            const QRgb shown = stage.at(x, y);
            if (edgeColumn)
                wrong += shown != qRgb(0, 0, 0);
            else if (effect == 9 && shown == qRgb(0, 0, 0))
                continue; // the corners beyond the last ellipse
            else
                wrong += shown != picture.pixel(x, y);
        }
    }
    QCOMPARE(wrong, 0);
    // The margin around the picture was cleared and never drawn on.
    QCOMPARE(stage.screen.pixel(0, 0), qRgb(0, 0, 0));
    // Every effect but 1 and 7 records the place it drew the picture at.
    QCOMPARE(last.placed, effect != 1 && effect != 7);
}

void TestEffects::effectOneReleasesItsMarks() {
    // T = 3 and S = 2: step 1 shows half the cells, step 2 only lets go.
    const QImage picture = distinctPicture(23, 12);
    Stage stage(picture, 2, 3);
    platform::seedRandom(2);
    stage.runSteps(1, 1);
    QCOMPARE(stage.cells.shown, 8);
    stage.runSteps(1, 0);
    stage.cells.shown = 0;
    stage.step(1, 1);
    stage.step(1, 2);
    QVERIFY(!stage.cells.held);
    QVERIFY(stage.cells.left.empty());
    // Some of the picture is visible, but not all 276 pixels: step 2 did not draw the remaining
    // cells on its way out.
    int shown = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 23; ++x)
            shown += stage.at(x, y) == picture.pixel(x, y);
    QVERIFY(shown > 0 && shown < 23 * 12);
}

void TestEffects::effectOneDrawsOnceACell() {
    // 13 x 9 = 117 cells, 20 a step over S = 6. Every draw picks among the
    // cells still hidden, so a step costs one random number per cell shown,
    // however full the picture already is.
    const QImage picture = distinctPicture(61, 41);
    Stage stage(picture, 6, 16);
    platform::seedRandom(8);
    stage.runSteps(1, 0);
    for (int c = 1; c <= 6; ++c) {
        stage.step(1, c);
        const int expected = std::min(20 * c, 117);
        QCOMPARE(stage.cells.shown, expected);
        int cells = 0;
        // One pixel stands for its cell: the corners at 0 to 60 and 0 to 40 are those of the 13 x
        // 9 cells. Hidden cells are black, a colour the picture lacks, so a match means shown.
        for (int cy = 0; cy < 41; cy += 5)
            for (int cx = 0; cx < 61; cx += 5)
                cells += stage.at(cx, cy) == picture.pixel(cx, cy);
        QCOMPARE(cells, expected);
    }
    // `next` must be drawn before the generator is seeded again. It is the number after those the
    // effect used; equal to the 118th from seed 8, it shows that the run took 117, one a cell.
    const int next = platform::nextRandom();
    platform::seedRandom(8);
    for (int i = 0; i < 117; ++i)
        platform::nextRandom();
    QCOMPARE(next, platform::nextRandom());
}

void TestEffects::fadeFollowsItsFormula_data() {
    QTest::addColumn<int>("S");
    QTest::newRow("24 steps") << 24;
    QTest::newRow("3 steps") << 3;
}

void TestEffects::fadeFollowsItsFormula() {
    // Each step: new = old + alpha × (picture − old) / 255 per channel,
    // rounded. A blend a level short at every step ends several levels dark.
    QFETCH(int, S);
    QImage picture(71, 5, QImage::Format_RGB32); // 8 + 4 + 1 pixels a time: every path of a row
    for (int x = 0; x < 71; ++x)
        for (int y = 0; y < 5; ++y)
            picture.setPixel(x, y, qRgb(255 - x, (x * 37 + y * 11) % 256, 128 + y));
    Stage stage(picture, S, S + 10);
    stage.runSteps(7, 0);
    // Step 0 leaves the place black, so the running values start at 0. They are carried on by the
    // formula and not read back from the screen, so small errors of the drawing add up and show.
    std::vector<double> expected(size_t(71 * 5 * 3), 0.0);
    for (int c = 1; c <= S; ++c) {
        stage.step(7, c);
        const int alpha = vemra::fadeOpacity(c, S);
        int worst = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 71; ++x) {
                const QRgb p = picture.pixel(x, y), got = stage.at(x, y);
                const int pc[3] = {qRed(p), qGreen(p), qBlue(p)},
                          gc[3] = {qRed(got), qGreen(got), qBlue(got)};
                for (int k = 0; k < 3; ++k) {
                    double& e = expected[size_t((y * 71 + x) * 3 + k)];
                    // Red at x 0 is 255. Of 24 steps, step 1 (opacity 0) leaves 0, step 2 (opacity
                    // 2) gives 2 and step 3 (opacity 6) gives 2 + 6 x 253 / 255 = 7.95, rounded to
                    // 8.
                    e = std::floor(e + alpha * (pc[k] - e) / 255.0 + 0.5);
                    worst = std::max(worst, int(std::abs(gc[k] - e)));
                }
            }
        QVERIFY2(worst <= 1,
                 qPrintable(QStringLiteral("step %1: %2 levels off").arg(c).arg(worst)));
    }
    // The last step shows the picture itself, and nothing around it changed.
    for (int x = 0; x < 71; ++x)
        QCOMPARE(stage.at(x, 2), picture.pixel(x, 2));
    QCOMPARE(stage.screen.pixel(stage.x - 1, stage.y), qRgb(0, 0, 0));
}

void TestEffects::startImages() {
    const QImage picture = distinctPicture(30, 20);
    for (int choice = 0; choice <= 6; ++choice) {
        Stage stage(picture, 6, 10);
        stage.startImage = choice;
        platform::seedRandom(1);
        stage.runSteps(2, 0);
        const QRgb p = picture.pixel(10, 10);
        const int grey = GreyLevel(qBlue(p), qGreen(p), qRed(p));
        // Choices 1 to 4 are the tones 0 to 3, and 6 becomes kind 5, which is plain grey. Choice 5
        // picks by chance: seeding again and drawing once gives the same kind, which holds only
        // while step 0 takes that number before any other.
        int kind = choice - 1;
        if (choice == 5) {
            platform::seedRandom(1);
            kind = platform::nextRandom() % 5;
        }
        QCOMPARE(stage.at(10, 10), choice == 0 ? qRgb(0, 0, 0) : ToneColor(kind, grey));
    }
    // Eight bits or less on the screen: never a start image.
    Stage palette(picture, 6, 10);
    palette.startImage = 2;
    palette.screenBitsPerPixel = 8;
    palette.runSteps(3, 0);
    QCOMPARE(palette.at(10, 10), qRgb(0, 0, 0));
    // A picture with transparency starts from what the screen shows of it:
    // black under its transparent part, never the colour hidden there.
    QImage clear(30, 20, QImage::Format_ARGB32);
    clear.fill(qRgba(255, 255, 255, 0));
    Stage hidden(picture, 6, 10);
    hidden.picture.bitmap.assign(clear, PixelFormat::pf32bit);
    hidden.picture.bitmap.setAlphaFormat(AlphaFormat::afDefined);
    hidden.startImage = 1;
    hidden.runSteps(2, 0);
    QCOMPARE(hidden.at(10, 10), qRgb(0, 0, 0));
    // The fade starts from black whatever the start image.
    Stage fade(picture, 6, 10);
    fade.startImage = 2;
    fade.runSteps(7, 0);
    QCOMPARE(fade.at(10, 10), qRgb(0, 0, 0));
}

void TestEffects::startImageFromGreyCopy_data() {
    QTest::addColumn<int>("layout");
    QTest::newRow("true colour") << int(PixelFormat::pf24bit);
    QTest::newRow("8-bit") << int(PixelFormat::pf8bit);
    QTest::newRow("1-bit") << int(PixelFormat::pf1bit);
}

void TestEffects::startImageFromGreyCopy() {
    // A grey copy made ahead, retoned at step 0, draws the same start image
    // as a toned copy made at step 0.
    QFETCH(int, layout);
    const QImage picture = distinctPicture(30, 20);
    Bitmap bitmap;
    if (layout == int(PixelFormat::pf24bit)) {
        bitmap.assign(picture.convertToFormat(QImage::Format_BGR888), PixelFormat::pf24bit);
    } else if (layout == int(PixelFormat::pf8bit)) {
        bitmap.assign(picture.convertToFormat(QImage::Format_Indexed8), PixelFormat::pf8bit);
    } else {
        QImage mono = picture.convertToFormat(QImage::Format_Mono);
        // The means of these colours are 80 and 126, so neither gives a black start image and the
        // check against black below works for both.
        mono.setColorTable({qRgb(10, 200, 30), qRgb(250, 40, 90)});
        bitmap.assign(mono, PixelFormat::pf1bit);
    }
    Bitmap grey;
    QVERIFY(ImageLoader->MakeTonedCopy(grey, bitmap, 0));
    for (int choice = 1; choice <= 4; ++choice) {
        Stage direct(picture, 6, 10), ahead(picture, 6, 10);
        // The two stages differ in one thing, the grey copy given to `ahead`, so a difference
        // between the screens comes from retoning it.
        for (Stage* stage : {&direct, &ahead}) {
            stage->picture.bitmap = bitmap;
            stage->startImage = choice;
        }
        ahead.picture.greyCopy = grey;
        direct.runSteps(2, 0);
        ahead.runSteps(2, 0);
        // Two black screens would also be alike, so a start image must really be there.
        QVERIFY(direct.at(10, 10) != qRgb(0, 0, 0));
        const QString diff = compareImages(ahead.screen, direct.screen);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
}

QTEST_MAIN(TestEffects)
#include "tst_effects.moc"
