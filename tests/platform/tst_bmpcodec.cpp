/*
 * Tests the BMP codec from both sides: pictures go through the writer and back through the reader,
 * and files assembled byte by byte reach the layouts the writer does not produce. Small helpers
 * build headers, colour tables and whole files; others make repeatable sample pictures and name
 * the first pixel that differs. Each refusal test of a reader starts from a bitmap that already
 * holds a picture and demands that a failed read leaves it as it was and gives an error text. The
 * same sample pictures, with the 14-byte file header cut off, then check the reader for bare DIBs
 * against the reader for whole files.
 */
#include "platform/BmpCodec.h"
#include "support/Files.h"
#include "support/ImageCompare.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <climits>

// QtTest passes row values through QVariant, so a type used in addColumn and QFETCH has to be
// known to the meta-type system. The macro must stand at global scope, which is why these lines
// come before the unnamed namespace.
Q_DECLARE_METATYPE(Bitmap)
Q_DECLARE_METATYPE(PixelFormat)
Q_DECLARE_METATYPE(BmpWriteOptions::Header)

namespace {

// ---- building files by hand ----

QByteArray le16(quint32 v) {
    // The cast keeps the low 16 bits only: le16(0x83E0) gives the bytes E0 83, and anything above
    // 0xFFFF is dropped silently.
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}
QByteArray le32(quint32 v) {
    // Signed fields go through quint32 first, so a height of -2 becomes FE FF FF FF, the two's
    // complement form the file stores.
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// Colour masks for infoHeader(). Left at zero they still fill their place in headers of 52 bytes
// and more, so rows without bit fields can ignore them.
struct Masks {
    quint32 r = 0, g = 0, b = 0, a = 0;
};

// A Windows-style info header of `size` bytes (16, 40, 52, 56, 64, 108, 124);
// the masks land inside it when it is large enough to hold them.
QByteArray infoHeader(quint32 size, qint32 w, qint32 h, quint16 bits, quint32 compression = 0,
                      quint32 colorsUsed = 0, Masks m = {}, quint16 planes = 1) {
    // These are the first 16 bytes (4 + 4 + 4 + 2 + 2), and a 16-byte header ends right here. The
    // next step brings it to 40, with the compression at header offset 16 and the colour count at
    // 32.
    QByteArray d = le32(size) + le32(quint32(w)) + le32(quint32(h)) + le16(planes) + le16(bits);
    if (size >= 40)
        d += le32(compression) + le32(0) + le32(2835) + le32(2835) + le32(colorsUsed) + le32(0);
    // The three colour masks take header offsets 40 to 51 and alpha 52 to 55. A 40-byte header has
    // no room for them, so its callers pass the masks as `between` to bmpFile().
    if (size >= 52)
        d += le32(m.r) + le32(m.g) + le32(m.b);
    if (size >= 56)
        d += le32(m.a);
    // Fills up the sizes that have more fields than are set here: a 64-byte header has 56 bytes by
    // now and gets 8 zeros, a 108-byte one gets 52.
    d.resize(size, '\0');
    return d;
}

// The 12-byte header holds unsigned 16-bit sizes and ends after the bit count. It therefore has no
// negative height for top-down rows, no compression field and no colour count.
QByteArray coreHeader(quint16 w, quint16 h, quint16 bits) {
    return le32(12) + le16(w) + le16(h) + le16(1) + le16(bits);
}

// File header + `dib` + `between` (masks and colour table) + `pixels`.
// bfOffBits points right after `between` unless given.
QByteArray bmpFile(const QByteArray& dib, const QByteArray& between, const QByteArray& pixels,
                   qint64 offBits = -1) {
    // Zero is a real value that reaches the file, so the "work it out" default has to be -1. For a
    // 40-byte header and a four-colour table the computed offset is 14 + 40 + 16 = 70.
    const qint64 off = offBits >= 0 ? offBits : 14 + dib.size() + between.size();
    // The size field follows the bytes really put together, whatever `offBits` says. A case that
    // needs a wrong size patches the finished file.
    const qint64 total = 14 + dib.size() + between.size() + pixels.size();
    return "BM" + le32(quint32(total)) + le32(0) + le32(quint32(off)) + dib + between + pixels;
}

// Colour table entries, 4 bytes each (or 3 for OS/2 1.x).
QByteArray palette(const QList<QRgb>& colors, int entry = 4) {
    // The file stores blue first, then green, then red. The fourth byte is written as zero, so the
    // alpha of a QRgb is not carried over.
    QByteArray d;
    for (QRgb c : colors) {
        d += char(qBlue(c));
        d += char(qGreen(c));
        d += char(qRed(c));
        if (entry == 4)
            d += char(0);
    }
    return d;
}

// A colour for every index, all distinct, so a wrong index shows as a wrong colour.
QRgb indexColor(int i) {
    // 15 is odd and so shares no factor with 256: i * 15 % 256 differs for each i from 0 to 255,
    // for example 15 for 1 and 14 for 18. Index 0 gives (0, 100, 255), not black, so pixels filled
    // with index 0 can be told from black entries added to a table.
    return qRgb(i * 15 % 256, 100 + i % 7, 255 - i * 15 % 256);
}
QList<QRgb> indexColors(int n) {
    QList<QRgb> t;
    for (int i = 0; i < n; ++i)
        t << indexColor(i);
    return t;
}

// ---- comparing ----

// The colours as a viewer shows them; for an indexed picture, the indices too.
QString firstDifference(const QImage& got, const QImage& want, int tolerance = 0) {
    // Colours come first because an index means nothing without its table. The indices are
    // compared only when the wanted picture is Format_Indexed8, so 1-bit pictures and those made
    // by imageOf() are judged by colour alone.
    const QString colours = compareImages(got, want, {tolerance, 0});
    if (!colours.isEmpty() || want.format() != QImage::Format_Indexed8)
        return colours;
    // Equal colours do not prove equal indices, since a table can hold the same colour twice, as
    // one padded with black entries does.
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixelIndex(x, y) != want.pixelIndex(x, y))
                return QStringLiteral("index at (%1,%2) is %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixelIndex(x, y))
                    .arg(want.pixelIndex(x, y));
    return {};
}

// The picture a list of colours describes, top row first.
QImage imageOf(int w, int h, const QList<QRgb>& colors) {
    // Entry i lands at column i % w of row i / w: with w = 3, entry 4 is the pixel (1,1). The list
    // has to fill the picture, as QImage does not clear new pixels; handBuilt() ensures that by
    // taking the height from the length of the list.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int i = 0; i < colors.size() && i < w * h; ++i)
        image.setPixel(i % w, i / w, colors[i]);
    return image;
}

// ---- sample pictures for the round trip ----

enum class Depth { d1, d4, d8, d15, d16, d24, d32, d32alpha };

// One depth of the round trip. `bits` is the bit count as the file header states it, so 15-bit
// colour has 16 here; `name` only goes into the row's title.
struct DepthInfo {
    Depth depth;
    const char* name;
    PixelFormat format;
    int bits;
};

// The entries must stay in the order of Depth: the data rows carry int(depth) and the tests use
// that number directly as an index into this array.
constexpr DepthInfo kDepths[] = {
    {Depth::d1, "1bit", PixelFormat::pf1bit, 1},
    {Depth::d4, "4bit", PixelFormat::pf4bit, 4},
    {Depth::d8, "8bit", PixelFormat::pf8bit, 8},
    {Depth::d15, "15bit", PixelFormat::pf15bit, 16},
    {Depth::d16, "16bit", PixelFormat::pf16bit, 16},
    {Depth::d24, "24bit", PixelFormat::pf24bit, 24},
    {Depth::d32, "32bit", PixelFormat::pf32bit, 32},
    {Depth::d32alpha, "32bit-alpha", PixelFormat::pf32bit, 32},
};

// Rows alternate between one long run, all-different pixels, pairs, runs of
// three and noise, so RLE meets every kind of run; an odd width gives every
// depth row padding.
int sampleIndex(int x, int y, int colors, QRandomGenerator& random) {
    // Row 0 is one colour over the whole width; at 301 pixels that is more than the 255 an RLE
    // count byte can hold, so the run must be split. Row 1 steps by 7, so neighbours differ. Row 3
    // for 200 colours starts 0 0 0 8 1 1 1 12: runs of three, each broken by a single pixel.
    switch (y % 5) {
    case 0:
        return y % colors;
    case 1:
        return (x * 7 + y) % colors;
    case 2:
        return (x / 2) % colors;
    case 3:
        return (x % 4 < 3 ? x / 4 : x + 5) % colors;
    default:
        return int(random.bounded(colors));
    }
}

// Builds the same picture on each call, because the generator is seeded from the depth alone: 13
// for d1, 990 for d4. A failing row can thus be repeated, and packedDib() works on the pictures
// that roundTrip() has.
Bitmap sample(Depth depth, int w, int h) {
    QRandomGenerator random(uint(depth) * 977 + 13);
    QImage image;
    PixelFormat format = PixelFormat::pf32bit;
    switch (depth) {
    case Depth::d1:
    case Depth::d4:
    case Depth::d8: {
        // 11 and 200 colours leave the 16 and 256 possible entries partly unused, so the round
        // trip also shows whether the exact length of the table survives.
        const int colors = depth == Depth::d1 ? 2 : depth == Depth::d4 ? 11 : 200;
        format = depth == Depth::d1   ? PixelFormat::pf1bit
                 : depth == Depth::d4 ? PixelFormat::pf4bit
                                      : PixelFormat::pf8bit;
        image = QImage(w, h, depth == Depth::d1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        image.setColorTable(indexColors(colors));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, uint(sampleIndex(x, y, colors, random)));
        break;
    }
    case Depth::d15:
    case Depth::d16: {
        format = depth == Depth::d15 ? PixelFormat::pf15bit : PixelFormat::pf16bit;
        image = QImage(w, h, depth == Depth::d15 ? QImage::Format_RGB555 : QImage::Format_RGB16);
        // 15-bit pixels are masked with 0x7FFF to keep the unused top bit clear; 16-bit pixels use
        // all their bits for colour.
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint16*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = quint16(random.generate() & (depth == Depth::d15 ? 0x7FFF : 0xFFFF));
        }
        break;
    }
    case Depth::d24:
        format = PixelFormat::pf24bit;
        image = QImage(w, h, QImage::Format_BGR888);
        // Only the w * 3 colour bytes of a row are written. The padding QImage adds behind them is
        // no part of the picture.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                image.scanLine(y)[x] = uchar(random.generate());
        break;
    case Depth::d32:
    case Depth::d32alpha: {
        const bool alpha = depth == Depth::d32alpha;
        image = QImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // Format_RGB32 expects 0xFF in its top byte, so that is forced for the plain depth. With
        // alpha the random byte stays and gives each pixel a transparency of its own.
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = random.generate() | (alpha ? 0u : 0xFF000000u);
        }
        break;
    }
    }
    Bitmap bitmap;
    bitmap.assign(image, format);
    return bitmap;
}

// Compares the picture together with its formats and transparency settings, so a reader that
// changes just one property of `out` is caught. The colour table itself is not compared here,
// which is why packedDib() checks it separately.
bool sameBitmap(const Bitmap& a, const Bitmap& b) {
    return a.image() == b.image() && a.pixelFormat() == b.pixelFormat() &&
           a.alphaFormat() == b.alphaFormat() && a.transparent() == b.transparent() &&
           a.transparentColor() == b.transparentColor();
}

// Something for `out` to hold before a failing read, to prove it stays.
Bitmap sentinel() {
    // Sets each property that sameBitmap() looks at, so a failing read cannot reset one of them
    // unnoticed.
    QImage image(3, 2, QImage::Format_BGR888);
    image.fill(qRgb(1, 2, 3));
    Bitmap b;
    b.assign(image, PixelFormat::pf24bit);
    b.setTransparent(true);
    b.setTransparentColor(qRgb(1, 2, 3));
    b.setAlphaFormat(AlphaFormat::afDefined);
    return b;
}

// `at` counts from the start of the file, so a field at offset n of the info header is at 14 + n
// here: the compression, header offset 16, is read at 30. There is no range check; four bytes must
// exist from `at` on.
quint32 fieldAt(const QByteArray& file, int at) {
    return qFromLittleEndian<quint32>(file.constData() + at);
}

// A valid 2x2 24-bit file (bottom-up, BI_RGB) for the bad-input cases to break.
QByteArray small24() {
    // Two pixels take 6 bytes and are padded to 8. The length is given explicitly because the
    // literal contains zero bytes. The whole file has 14 + 40 + 16 = 70 bytes with the pixels at
    // 54, and the cut lengths in the bad-input tests count on that.
    const QByteArray row = QByteArray("\x01\x02\x03\x04\x05\x06\0\0", 8);
    return bmpFile(infoHeader(40, 2, 2, 24), {}, row + row);
}

} // namespace

// QtTest runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. The names given to addColumn must match those in QFETCH. The class has no
// members, so no test depends on what another left behind.
class TestBmpCodec : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void writerHeaderFields();
    void writerRefuses_data();
    void writerRefuses();
    void handBuilt_data();
    void handBuilt();
    void badInput_data();
    void badInput();
    void readFile();
    void readFileRefuses_data();
    void readFileRefuses();
    void largeFileThatIsNoBmpIsNotRead();
    void packedDib_data();
    void packedDib();
    void packedDibRefused_data();
    void packedDibRefused();
};

// Every header kind, depth and option the writer takes, read back.
void TestBmpCodec::roundTrip_data() {
    // Gives 13 rows for each header and row order: 8 plain depths, 2 with RLE and 3 with bit
    // fields. Over four headers and two orders that makes 104 rows. packedDib_data() uses the same
    // list, so a new combination is tested in both places.
    QTest::addColumn<BmpWriteOptions::Header>("header");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<bool>("rle");
    QTest::addColumn<bool>("bitFields");

    const std::pair<BmpWriteOptions::Header, const char*> headers[] = {
        {BmpWriteOptions::Core, "core"},
        {BmpWriteOptions::Info, "info"},
        {BmpWriteOptions::V4, "v4"},
        {BmpWriteOptions::V5, "v5"}};
    for (const auto& [header, headerName] : headers) {
        for (const DepthInfo& d : kDepths) {
            // RLE exists for 4 and 8 bits only. The bit-field option is left out for d16 because
            // roundTrip() expects masks there with or without it.
            const bool rleApplies = d.depth == Depth::d4 || d.depth == Depth::d8;
            const bool fieldsApply =
                d.depth == Depth::d15 || d.depth == Depth::d32 || d.depth == Depth::d32alpha;
            for (bool topDown : {false, true}) {
                for (bool rle : {false, true}) {
                    for (bool fields : {false, true}) {
                        // Drops only options that do not concern the depth. Combinations the
                        // format forbids, such as a core header with top-down rows, stay in the
                        // list because roundTrip() checks that the writer refuses them.
                        if ((rle && !rleApplies) || (fields && !fieldsApply))
                            continue;
                        QTest::addRow("%s/%s%s%s%s", headerName, d.name, topDown ? "/top-down" : "",
                                      rle ? "/rle" : "", fields ? "/bitfields" : "")
                            << header << int(d.depth) << topDown << rle << fields;
                    }
                }
            }
        }
    }
}

void TestBmpCodec::roundTrip() {
    QFETCH(BmpWriteOptions::Header, header);
    QFETCH(int, depth);
    QFETCH(bool, topDown);
    QFETCH(bool, rle);
    QFETCH(bool, bitFields);
    const DepthInfo& info = kDepths[depth];
    const Depth d = info.depth;

    // Five rows give each pattern of sampleIndex() once. The width of 301 makes padding necessary:
    // a 24-bit row has 903 bytes and is stored as 904, an 8-bit row 301 and is stored as 304.
    const Bitmap original = sample(d, 301, 5);
    BmpWriteOptions options;
    options.header = header;
    options.topDown = topDown;
    options.rle = rle;
    options.bitFields = bitFields;
    const QByteArray file = writeBmp(original, options);

    const bool core = header == BmpWriteOptions::Core;
    // True for the 15-, 16- and 32-bit depths. A core header describes 1, 4, 8 and 24 bits only,
    // so these must be refused there, as must RLE and top-down rows; RLE data is bottom-up under
    // any header.
    const bool direct = info.bits >= 16 && d != Depth::d24;
    if ((core && (topDown || rle || direct)) || (rle && topDown)) {
        QVERIFY2(file.isEmpty(), "a combination the file format cannot express was written");
        return;
    }
    QVERIFY(!file.isEmpty());

    // The header says what was asked for.
    const bool alpha = d == Depth::d32alpha;
    // A picture with alpha needs a header with an alpha mask, so asking for Info yields the
    // 108-byte header instead of the 40-byte one.
    const int headerSize = core                              ? 12
                           : header == BmpWriteOptions::Info ? (alpha ? 108 : 40)
                           : header == BmpWriteOptions::V4   ? 108
                                                             : 124;
    QCOMPARE(int(fieldAt(file, 14)), headerSize);
    if (!core) {
        // The values are 1 for RLE8, 2 for RLE4, 3 for bit fields and 0 for plain pixels. 5-6-5
        // colour has to use 3 because plain 16-bit pixels mean 5-5-5, and alpha has to because the
        // fourth byte of plain 32-bit pixels is ignored.
        const quint32 compression =
            rle ? (d == Depth::d8 ? 1 : 2)
                : (d == Depth::d16 || alpha || (bitFields && direct) ? 3 : 0);
        QCOMPARE(fieldAt(file, 30), compression);
        // The row order is the sign of the height: five rows stored top-down read -5 here. A core
        // header has neither this field nor the compression, so both checks are skipped for it.
        QCOMPARE(qint32(fieldAt(file, 22)) < 0, topDown);
    }
    QCOMPARE(int(fieldAt(file, 2)), int(file.size()));

    Bitmap back;
    QString error;
    QVERIFY2(readBmp(file, back, &error), qPrintable(error));
    QCOMPARE(back.pixelFormat(), info.format);
    QCOMPARE(back.alphaFormat(), alpha ? AlphaFormat::afDefined : AlphaFormat::afIgnored);
    // Compared with the original and not with info.bits, since the two differ for 15-bit colour:
    // the bitmap reports 15 where the file says 16.
    QCOMPARE(BitmapBitCount(back), BitmapBitCount(original));
    const QString diff = firstDifference(back.image(), original.image());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (info.bits <= 8) {
        QList<QRgb> table = original.colorTable();
        // A core header cannot state a colour count, so its table has 2, 16 or 256 entries. The 11
        // colours of the 4-bit sample come back as 16, the last five black.
        if (core) // OS/2 1.x files carry the whole table
            table.resize(1 << info.bits, qRgb(0, 0, 0));
        QCOMPARE(back.colorTable(), table);
    }
}

// The defaults: info header, bottom-up, BI_RGB, exact colour count, sizes filled in.
void TestBmpCodec::writerHeaderFields() {
    QImage image(5, 3, QImage::Format_Indexed8);
    image.setColorTable(indexColors(3));
    image.fill(2);
    Bitmap three;
    three.assign(image, PixelFormat::pf8bit);
    const QByteArray file = writeBmp(three);
    // Five one-byte pixels rounded up to a multiple of four. With three colours the pixels start
    // at 14 + 40 + 12 = 66 and the file ends at 66 + 24 = 90.
    const int stride = 8;
    QCOMPARE(file.left(2), QByteArray("BM"));
    QCOMPARE(fieldAt(file, 2), quint32(file.size()));
    QCOMPARE(fieldAt(file, 10), quint32(14 + 40 + 3 * 4));
    QCOMPARE(fieldAt(file, 14), 40u);
    QCOMPARE(fieldAt(file, 18), 5u);
    QCOMPARE(fieldAt(file, 22), 3u);
    QCOMPARE(qFromLittleEndian<quint16>(file.constData() + 26), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(file.constData() + 28), quint16(8));
    QCOMPARE(fieldAt(file, 30), 0u);
    QCOMPARE(fieldAt(file, 34), quint32(stride * 3));
    QCOMPARE(fieldAt(file, 38), 0u);
    QCOMPARE(fieldAt(file, 42), 0u);
    QCOMPARE(fieldAt(file, 46), 3u);
    QCOMPARE(file.size(), 14 + 40 + 12 + stride * 3);

    // A full table is written as "all colours".
    image.setColorTable(indexColors(256));
    Bitmap full;
    full.assign(image, PixelFormat::pf8bit);
    const QByteArray fullFile = writeBmp(full);
    // Zero in the colour count stands for all 256 entries of an 8-bit picture. The table is still
    // written in full, so the pixels start at 54 + 1024 = 1078.
    QCOMPARE(fieldAt(fullFile, 46), 0u);
    QCOMPARE(fieldAt(fullFile, 10), quint32(14 + 40 + 256 * 4));

    // pf4bit packs two pixels a byte, high nibble first.
    QImage four(3, 1, QImage::Format_Indexed8);
    four.setColorTable(indexColors(16));
    four.setPixel(0, 0, 1);
    four.setPixel(1, 0, 15);
    four.setPixel(2, 0, 7);
    Bitmap packed;
    packed.assign(four, PixelFormat::pf4bit);
    const QByteArray packedFile = writeBmp(packed);
    // Pixels 1, 15 and 7 become 1F and 70, the last low nibble being unused, and two zero bytes
    // complete the row. Reading from the offset stored at 10 skips the 16-entry table.
    QCOMPARE(packedFile.mid(int(fieldAt(packedFile, 10))), QByteArray("\x1F\x70\0\0", 4));
}

void TestBmpCodec::writerRefuses_data() {
    QTest::addColumn<Bitmap>("bitmap");

    QTest::newRow("empty bitmap") << Bitmap();
    // The pixels are all index 0 and would fit four bits; it is the table of 17 entries that has
    // to cause the refusal.
    QImage many(4, 4, QImage::Format_Indexed8);
    many.setColorTable(indexColors(17));
    many.fill(0);
    Bitmap seventeen;
    seventeen.assign(many, PixelFormat::pf4bit);
    QTest::newRow("17 colours as 4-bit") << seventeen;
    // The reverse case: the table fits with its 16 entries, but one pixel has an index that needs
    // a fifth bit. Masking it to four bits would silently turn it into index 0.
    QImage high(4, 4, QImage::Format_Indexed8);
    high.setColorTable(indexColors(16));
    high.fill(0);
    high.scanLine(3)[2] = 16; // setPixel would refuse it
    Bitmap index16;
    index16.assign(high, PixelFormat::pf4bit);
    QTest::newRow("index 16 in a 4-bit picture") << index16;
}

void TestBmpCodec::writerRefuses() {
    QFETCH(Bitmap, bitmap);
    QVERIFY(writeBmp(bitmap).isEmpty());
    // RLE packs the pixels in another way, so the same bitmaps must be refused with that option as
    // well.
    BmpWriteOptions rle;
    rle.rle = true;
    QVERIFY(writeBmp(bitmap, rle).isEmpty());
}

// Files the writer never produces: other headers, RLE escapes, custom masks,
// damaged but readable layouts.
void TestBmpCodec::handBuilt_data() {
    // `pixels` lists the expected picture from the top, while the file bytes of most rows start
    // with the bottom row; the two are therefore in opposite order. `bitCount` is what the bitmap
    // reports, which need not be the number in the file.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<PixelFormat>("format");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QList<QRgb>>("pixels"); // top row first
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QList<QRgb>>("table"); // checked when not empty

    const QRgb black = qRgb(0, 0, 0);
    const QList<QRgb> c16 = indexColors(16);
    auto c = [](int i) { return indexColor(i); };
    using PF = PixelFormat;

    {
        // 3x2 4-bit, 3-byte entries, 16-bit sizes; rows padded to 4 bytes.
        const QByteArray px = QByteArray("\x12\x30\0\0\x45\x60\0\0", 8);
        // The file's first row, 12 30, is the bottom one with pixels 1 2 3; 45 60 is the top one
        // with 4 5 6. The last nibble of each is unused.
        QTest::newRow("OS/2 1.x core header")
            << bmpFile(coreHeader(3, 2, 4), palette(c16, 3), px) << 3 << PF::pf4bit << 4 << false
            << QList<QRgb>{c(4), c(5), c(6), c(1), c(2), c(3)} << 0 << c16;
    }
    {
        const QByteArray px = QByteArray("\x02\x01\0\0\x00\x03\0\0", 8);
        const QList<QRgb> pixels{c(0), c(3), c(2), c(1)};
        QTest::newRow("OS/2 2.x 64-byte header")
            << bmpFile(infoHeader(64, 2, 2, 8, 0, 4), palette(indexColors(4)), px) << 2
            << PF::pf8bit << 8 << false << pixels << 0 << indexColors(4);
        // A 16-byte header ends before the compression and the colour count. The reader has to
        // take the pixels as uncompressed and the table as the full 256 entries.
        QTest::newRow("OS/2 2.x 16-byte header, full table")
            << bmpFile(infoHeader(16, 2, 2, 8), palette(indexColors(256)), px) << 2 << PF::pf8bit
            << 8 << false << pixels << 0 << indexColors(256);
    }
    {
        // 565 masks inside a V2 header; one row of two pixels, bottom-up.
        const QByteArray px = le16(0xF800) + le16(0x001F);
        // The masks are fields of the 52-byte header, so nothing stands between header and pixels.
        // Standard 5-6-5 masks must be recognised as pf16bit and not reported as a custom layout.
        QTest::newRow("V2 header, 565 bit fields")
            << bmpFile(infoHeader(52, 2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}), {}, px) << 2
            << PF::pf16bit << 16 << false << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 0, 255)} << 0
            << QList<QRgb>{};
        const QByteArray x555 = le16(0x7C00) + le16(0x83E0); // the top bit is unused
        // 0x83E0 is full green with the top bit set, and the result must be plain green without
        // alpha. The file says 16 bits but the bitmap reports 15.
        QTest::newRow("16-bit BI_RGB is X1R5G5B5")
            << bmpFile(infoHeader(40, 2, 1, 16), {}, x555) << 2 << PF::pf15bit << 15 << false
            << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0)} << 0 << QList<QRgb>{};
    }
    {
        const QByteArray px = le32(0x80FF0000) + le32(0x0000FF00);
        QTest::newRow("V3 header, alpha mask")
            << bmpFile(
                   infoHeader(56, 2, 1, 32, 3, 0, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
                   {}, px)
            << 2 << PF::pf32bit << 32 << true
            << QList<QRgb>{qRgba(255, 0, 0, 0x80), qRgba(0, 255, 0, 0)} << 0 << QList<QRgb>{};
        // Uses the pixel bytes of the row before. Compression 0 makes the masks meaningless, so
        // even with an alpha mask in the header the 0x80 in the first pixel must not turn into
        // transparency.
        QTest::newRow("32-bit BI_RGB ignores the fourth byte")
            << bmpFile(infoHeader(124, 2, 1, 32, 0, 0, {0, 0, 0, 0xFF000000}), {}, px) << 2
            << PF::pf32bit << 32 << false << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0)} << 0
            << QList<QRgb>{};
        // Compression 6 puts four masks, 16 bytes, behind a 40-byte header, where compression 3
        // puts three. Reading only three would take the alpha mask for the first pixel.
        QTest::newRow("BI_ALPHABITFIELDS after a 40-byte header")
            << bmpFile(infoHeader(40, 2, 1, 32, 6),
                       le32(0x00FF0000) + le32(0x0000FF00) + le32(0x000000FF) + le32(0xFF000000),
                       px)
            << 2 << PF::pf32bit << 32 << true
            << QList<QRgb>{qRgba(255, 0, 0, 0x80), qRgba(0, 255, 0, 0)} << 0 << QList<QRgb>{};
    }
    {
        // 4-4-4 colour: custom, still two bytes a pixel.
        const QByteArray px = le16(0x0F00) + le16(0x00F0) + le16(0x000F) + le16(0) + le16(0x0888) +
                              le16(0x0000) + le16(0x0FFF) + le16(0);
        // Three 2-byte pixels need one more le16(0) as padding to reach 8 bytes. A 4-bit value v
        // expands to v * 17, so 0x0888 becomes 136 in each channel; the tolerance of 5 leaves room
        // for rounding on the way.
        QTest::newRow("16-bit custom masks 444")
            << bmpFile(infoHeader(40, 3, 2, 16, 3), le32(0x0F00) + le32(0x00F0) + le32(0x000F), px)
            << 3 << PF::pfCustom << 16 << false
            << QList<QRgb>{qRgb(136, 136, 136), black,           qRgb(255, 255, 255),
                           qRgb(255, 0, 0),     qRgb(0, 255, 0), qRgb(0, 0, 255)}
            << 5 << QList<QRgb>{};
        // Two rows each: a depth is measured from the distance between rows.
        const QByteArray argb = le16(0xFF00) + le16(0x80F0);
        QTest::newRow("16-bit custom masks 4444 with alpha")
            << bmpFile(infoHeader(56, 2, 2, 16, 3, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}), {},
                       argb + argb)
            << 2 << PF::pfCustom << 16 << true
            << QList<QRgb>{qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 136), qRgba(255, 0, 0, 255),
                           qRgba(0, 255, 0, 136)}
            << 18 << QList<QRgb>{};
    }
    {
        // Red and blue swapped, and 10-bit channels.
        const QByteArray abgr = le32(0xFF0000FF) + le32(0x40FF0000);
        // With red in the lowest byte, 0xFF0000FF is opaque red and 0x40FF0000 is blue with alpha
        // 0x40. The channels have the usual 8 bits, but their order makes the format pfCustom.
        QTest::newRow("32-bit custom masks ABGR")
            << bmpFile(infoHeader(108, 2, 2, 32, 3, 0,
                                  {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
                       {}, abgr + abgr)
            << 2 << PF::pfCustom << 32 << true
            << QList<QRgb>{qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 0x40), qRgba(255, 0, 0, 255),
                           qRgba(0, 0, 255, 0x40)}
            << 0 << QList<QRgb>{};
        // Red is 1023 of 1023, which is 255. Green is 511 of 1023, about 127.4 when scaled to 255,
        // so the tolerance of 1 accepts both 127 and 128.
        const QByteArray ten = le32(0x3FF00000) + le32(511 << 10);
        QTest::newRow("32-bit custom masks 10-10-10")
            << bmpFile(infoHeader(40, 2, 2, 32, 3),
                       le32(0x3FF00000) + le32(0x000FFC00) + le32(0x000003FF), ten + ten)
            << 2 << PF::pfCustom << 32 << false
            << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(255, 0, 0), qRgb(0, 128, 0)} << 1
            << QList<QRgb>{};
    }
    {
        // 6x4 RLE8: encoded run, absolute run with padding, end of line,
        // delta across a row, end of bitmap.
        const QByteArray stream("\x03\x05"
                                "\x00\x03\x01\x02\x03\x00"
                                "\x00\x00"
                                "\x00\x02\x02\x01"
                                "\x02\x07"
                                "\x00\x00"
                                "\x00\x04\x09\x08\x07\x06"
                                "\x00\x01",
                                26);
        // The bottom row becomes 5 5 5 1 2 3. After the end of line the delta moves 2 right and 1
        // up, which leaves the second row untouched and puts 7 7 at columns 2 and 3 of the third.
        // The last absolute run has an even length and so no pad byte. Skipped pixels are index 0.
        QTest::newRow("RLE8 runs, delta, absolute")
            << bmpFile(infoHeader(40, 6, 4, 8, 1, 16), palette(c16), stream) << 6 << PF::pf8bit << 8
            << false
            << QList<QRgb>{c(9), c(8), c(7), c(6), c(0), c(0), c(0), c(0), c(7), c(7), c(0), c(0),
                           c(0), c(0), c(0), c(0), c(0), c(0), c(5), c(5), c(5), c(1), c(2), c(3)}
            << 0 << c16;
        // 5x2 RLE4: absolute run of five nibbles (three bytes and a pad byte),
        // an encoded run alternating its two nibbles.
        const QByteArray stream4("\x00\x05\x34\x56\x70\x00"
                                 "\x00\x00"
                                 "\x05\xAB"
                                 "\x00\x01",
                                 12);
        // The bottom row is 3 4 5 6 7, with the low nibble of 0x70 unused. The run 05 AB then
        // writes A B A B A, which is 10 11 10 11 10 in the top row.
        QTest::newRow("RLE4 absolute and alternating runs")
            << bmpFile(infoHeader(40, 5, 2, 4, 2), palette(c16), stream4) << 5 << PF::pf4bit << 4
            << false << QList<QRgb>{c(10), c(11), c(10), c(11), c(10), c(3), c(4), c(5), c(6), c(7)}
            << 0 << c16;
        // Damage that is kept: what was decoded stays, the rest is index 0.
        QTest::newRow("RLE8 stream ends early")
            << bmpFile(infoHeader(40, 4, 2, 8, 1, 16), palette(c16),
                       QByteArray("\x04\x01\x00\x00\x02\x02", 6))
            << 4 << PF::pf8bit << 8 << false
            << QList<QRgb>{c(2), c(2), c(0), c(0), c(1), c(1), c(1), c(1)} << 0 << c16;
        // The single row is full after the first run. The two later runs lie above the picture and
        // are dropped without failing the read.
        QTest::newRow("RLE8 runs past its rows")
            << bmpFile(infoHeader(40, 2, 1, 8, 1, 16), palette(c16),
                       QByteArray("\x02\x03\x00\x00\x02\x04\x00\x00\x02\x05\x00\x01", 12))
            << 2 << PF::pf8bit << 8 << false << QList<QRgb>{c(3), c(3)} << 0 << c16;
        // The run of five fills the three pixels of its row and does not spill into the next. The
        // absolute run loses its fourth value, 5, but the reader must still step over that byte,
        // or it would miss the end marker behind it.
        QTest::newRow("RLE8 run past the row end is clipped")
            << bmpFile(infoHeader(40, 3, 2, 8, 1, 16), palette(c16),
                       QByteArray("\x05\x01\x00\x00\x00\x04\x02\x03\x04\x05\x00\x01", 12))
            << 3 << PF::pf8bit << 8 << false << QList<QRgb>{c(2), c(3), c(4), c(1), c(1), c(1)} << 0
            << c16;
    }
    {
        // 2x1 8-bit, pixels 1 and 3, four colours; where the pixels are.
        const QByteArray px("\x01\x03\0\0", 4);
        const QList<QRgb> c4 = indexColors(4);
        // For this header and a table of four colours the pixels begin at 14 + 40 + 16 = 70.
        // Offsets of 0, 20 and 54 all point before the end of the table, and the reader must use
        // 70 instead.
        const QByteArray dib = infoHeader(40, 2, 1, 8, 0, 4);
        const QList<QRgb> want{c(1), c(3)};
        QTest::newRow("bfOffBits 0: pixels after the table")
            << bmpFile(dib, palette(c4), px, 0) << 2 << PF::pf8bit << 8 << false << want << 0 << c4;
        QTest::newRow("bfOffBits into the headers") << bmpFile(dib, palette(c4), px, 20) << 2
                                                    << PF::pf8bit << 8 << false << want << 0 << c4;
        QTest::newRow("bfOffBits into the table, pixels fit behind it")
            << bmpFile(dib, palette(c4), px, 54) << 2 << PF::pf8bit << 8 << false << want << 0
            << c4;
        // Here the offset is 76 and has to be followed. The gap holds the value 3, a valid index,
        // so reading right behind the table would show colour 3 twice instead of 1 and 3.
        QTest::newRow("bfOffBits past a gap")
            << bmpFile(dib, palette(c4) + QByteArray(6, '\x03'), px) << 2 << PF::pf8bit << 8
            << false << want << 0 << c4;
        // A colour count of 0 means 256 entries, yet only 16 bytes lie between the header and the
        // pixels. The pixel offset limits the table to four entries.
        QTest::newRow("table shorter than declared, bfOffBits after it")
            << bmpFile(infoHeader(40, 2, 1, 8), palette(c4), px) << 2 << PF::pf8bit << 8 << false
            << want << 0 << c4;
        // The pixels use index 3 with only two colours in the table. The expected table has four
        // entries, just enough to make the highest index valid.
        QTest::newRow("index beyond the table: black entries added")
            << bmpFile(infoHeader(40, 2, 1, 8, 0, 2), palette(indexColors(2)), px) << 2
            << PF::pf8bit << 8 << false << QList<QRgb>{c(1), black} << 0
            << QList<QRgb>{c(0), c(1), black, black};
        // 0x40 has the bits 0 and 1 in front, so the second pixel uses index 1, which the
        // one-entry table lacks; black is added for it.
        QTest::newRow("1-bit with a one-colour table")
            << bmpFile(infoHeader(40, 2, 1, 1, 0, 1), palette({qRgb(9, 9, 9)}),
                       QByteArray("\x40\0\0\0", 4))
            << 2 << PF::pf1bit << 1 << false << QList<QRgb>{qRgb(9, 9, 9), black} << 0
            << QList<QRgb>{qRgb(9, 9, 9), black};
    }
    {
        // The last row without its padding, bfSize and biSizeImage wrong.
        QByteArray file =
            bmpFile(infoHeader(40, 1, 2, 24), {}, QByteArray("\x01\x02\x03\0\x04\x05\x06", 7));
        // Offset 2 is the file size and 34 the size of the pixel data. Neither value is true, and
        // the picture must be read from its width, height and bit count.
        file.replace(2, 4, le32(999));
        file.replace(34, 4, le32(12345));
        QTest::newRow("last row unpadded, sizes wrong")
            << file << 1 << PF::pf24bit << 24 << false << QList<QRgb>{qRgb(6, 5, 4), qRgb(3, 2, 1)}
            << 0 << QList<QRgb>{};
        // Same pixel bytes as above plus the last pad byte, but with height -2. The first row in
        // the file is now the top one, so the expected colours change places.
        QByteArray topDown =
            bmpFile(infoHeader(40, 1, -2, 24), {}, QByteArray("\x01\x02\x03\0\x04\x05\x06\0", 8));
        QTest::newRow("top-down 24-bit")
            << topDown << 1 << PF::pf24bit << 24 << false
            << QList<QRgb>{qRgb(3, 2, 1), qRgb(6, 5, 4)} << 0 << QList<QRgb>{};
    }
}

void TestBmpCodec::handBuilt() {
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(PixelFormat, format);
    QFETCH(int, bitCount);
    QFETCH(bool, alpha);
    QFETCH(QList<QRgb>, pixels);
    QFETCH(int, tolerance);
    QFETCH(QList<QRgb>, table);

    Bitmap bitmap;
    QString error;
    QVERIFY2(readBmp(file, bitmap, &error), qPrintable(error));
    QCOMPARE(bitmap.pixelFormat(), format);
    QCOMPARE(BitmapBitCount(bitmap), std::optional<int>(bitCount));
    QCOMPARE(bitmap.alphaFormat(), alpha ? AlphaFormat::afDefined : AlphaFormat::afIgnored);
    // The expected height is the number of listed pixels divided by the width. A reader that gets
    // the row order wrong shows up as swapped rows in the difference.
    const QString diff = firstDifference(
        bitmap.image(), imageOf(width, int(pixels.size()) / width, pixels), tolerance);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    if (!table.isEmpty())
        QCOMPARE(bitmap.colorTable(), table);
}

void TestBmpCodec::badInput_data() {
    QTest::addColumn<QByteArray>("file");

    const QByteArray good = small24();
    // Replaces as many bytes as it is given, so the file keeps its 70 bytes and the later offsets
    // stay valid. Each patched row thus has only the named fields wrong.
    auto patched = [&](int at, const QByteArray& bytes) {
        QByteArray f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    // Offsets in the file: 10 bfOffBits, 14 header size, 18 width, 22 height,
    // 26 planes, 28 bit count, 30 compression, 46 colours used.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("B");
    QTest::newRow("BM only") << QByteArray("BM");
    QTest::newRow("file header only") << good.left(14);
    QTest::newRow("info header cut short") << good.left(30);
    QTest::newRow("core header cut short") << bmpFile(coreHeader(2, 2, 24), {}, {}).left(20);
    QTest::newRow("not BM") << patched(0, "BA");
    QTest::newRow("header size 0") << patched(14, le32(0));
    QTest::newRow("header size 41") << patched(14, le32(41));
    QTest::newRow("header size huge") << patched(14, le32(0xFFFFFFFF));
    QTest::newRow("100000 x 100000") << patched(18, le32(100000) + le32(100000));
    // 0x7FFFFFFF squared times three bytes does not fit in 64 bits unsigned once padded to bits,
    // and far exceeds 32-bit arithmetic, so the sizes must be checked before they are multiplied
    // carelessly.
    QTest::newRow("width*height overflow") << patched(18, le32(0x7FFFFFFF) + le32(0x7FFFFFFF));
    QTest::newRow("negative width") << patched(18, le32(quint32(-2)));
    QTest::newRow("zero width") << patched(18, le32(0));
    QTest::newRow("zero height") << patched(22, le32(0));
    // A negative height is turned positive to get the row count, but the negative of INT_MIN does
    // not fit in an int.
    QTest::newRow("height INT_MIN") << patched(22, le32(quint32(INT_MIN)));
    QTest::newRow("bfOffBits past end") << patched(10, le32(quint32(good.size() + 1)));
    // Leaves 4 of the last row's 8 bytes, so part of the second pixel is missing. Losing only the
    // padding is accepted, as the unpadded row in handBuilt_data() shows.
    QTest::newRow("pixel data shorter than rows") << good.left(good.size() - 4);
    QTest::newRow("bit count 7") << patched(28, le16(7));
    QTest::newRow("bit count 2") << patched(28, le16(2));
    QTest::newRow("bit count 64") << patched(28, le16(64));
    QTest::newRow("bit count 0") << patched(28, le16(0));
    QTest::newRow("planes 0") << patched(26, le16(0));
    QTest::newRow("planes 2") << patched(26, le16(2));
    QTest::newRow("bit fields with 24 bits") << patched(30, le32(3));
    QTest::newRow("JPEG compression") << patched(30, le32(4));
    QTest::newRow("unknown compression") << patched(30, le32(99));
    QTest::newRow("RLE8 with 24 bits") << patched(30, le32(1));
    QTest::newRow("colours used 0x7FFFFFFF") << patched(46, le32(0x7FFFFFFF));
    // At four bytes an entry this count asks for more than 8 GB. The count has to be checked
    // against the format or the file before it sizes anything.
    QTest::newRow("colours used 0x7FFFFFFF, 8-bit") << bmpFile(
        infoHeader(40, 2, 1, 8, 0, 0x7FFFFFFF), palette(indexColors(2)), QByteArray(4, '\0'));
    // The table should have 256 entries but only 20 bytes follow the header. With a real pixel
    // offset such a short table is accepted in handBuilt_data(); an offset of 0 gives nothing to
    // limit it by.
    QTest::newRow("table past the end, bfOffBits 0")
        << bmpFile(infoHeader(40, 2, 1, 8), palette(indexColors(4)), QByteArray(4, '\0'), 0);

    const QByteArray c16 = palette(indexColors(16));
    QTest::newRow("top-down RLE8")
        << bmpFile(infoHeader(40, 2, -2, 8, 1, 16), c16, QByteArray("\x02\x01\x00\x01", 4));
    QTest::newRow("RLE4 with 8 bits")
        << bmpFile(infoHeader(40, 2, 2, 8, 2, 16), c16, QByteArray("\x02\x01\x00\x01", 4));
    // The delta moves 5 columns in a picture 4 wide. Runs that leave the picture are clipped, but
    // a delta that does so fails the read.
    QTest::newRow("RLE delta right of the picture")
        << bmpFile(infoHeader(40, 4, 2, 8, 1, 16), c16, QByteArray("\x00\x02\x05\x00\x00\x01", 6));
    QTest::newRow("RLE delta above the picture")
        << bmpFile(infoHeader(40, 4, 2, 8, 1, 16), c16, QByteArray("\x00\x02\x00\x02\x00\x01", 6));
    // A few bytes that end the stream at once, claiming two gigabytes of picture.
    QTest::newRow("RLE4 bomb: 16 x 134 million")
        << bmpFile(infoHeader(40, 16, 0x08000010, 4, 2, 16), c16, QByteArray("\x00\x01", 2));

    const QByteArray px16(4, '\0');
    // Only the red mask is present, 4 of the 12 bytes that compression 3 requires behind a 40-byte
    // header.
    QTest::newRow("bit-field masks cut short")
        << bmpFile(infoHeader(40, 2, 1, 16, 3), le32(0xF800), {});
    // 0xF801 has bits 11 to 15 and also bit 0, so no single shift and width describe the channel.
    QTest::newRow("bit-field mask not contiguous")
        << bmpFile(infoHeader(40, 2, 1, 16, 3), le32(0xF801) + le32(0x07E0) + le32(0x001F), px16);
    QTest::newRow("bit-field mask wider than 16 bits")
        << bmpFile(infoHeader(40, 2, 1, 16, 3), le32(0x1F800) + le32(0x07E0) + le32(0x001F), px16);
    QTest::newRow("bit-field masks all zero")
        << bmpFile(infoHeader(40, 2, 1, 16, 3), QByteArray(12, '\0'), px16);
    // In a 64-byte OS/2 header compression 3 means Huffman coding, while in the Windows headers it
    // means bit fields. The reader has to look at the header size before it interprets the number.
    QTest::newRow("OS/2 2.x Huffman") << bmpFile(infoHeader(64, 2, 1, 1, 3), {}, px16);
    QTest::newRow("OS/2 1.x zero width") << bmpFile(coreHeader(0, 1, 24), {}, QByteArray(4, '\0'));
}

void TestBmpCodec::badInput() {
    QFETCH(QByteArray, file);
    const Bitmap before = sentinel();
    Bitmap out = before;
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!readBmp(file, out, &error));
    // The inputs are tiny but some claim enormous pictures. A reader that allocated or filled the
    // claimed size before checking it would run past this limit.
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!error.isEmpty());
    QVERIFY(sameBitmap(out, before));
}

// The reader works on the file alone, also when junk follows the pixels.
void TestBmpCodec::readFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Bitmap original = sample(Depth::d24, 40, 30);
    const QString path = dir.filePath("photo.bmp");
    // The BMP itself has 54 + 30 * 120 = 3654 bytes, and its size field says so; half a megabyte
    // of other bytes follows. The reader must not take the extra length for damage.
    writeFile(path, writeBmp(original) + QByteArray(512 * 1024, '\x55'));

    Bitmap back;
    QString error;
    QVERIFY2(readBmpFile(path, back, &error), qPrintable(error));
    QCOMPARE(back.pixelFormat(), PixelFormat::pf24bit);
    const QString diff = firstDifference(back.image(), original.image());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestBmpCodec::readFileRefuses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: not created

    QTest::newRow("folder") << QStringLiteral("folder") << QByteArray();
    QTest::newRow("missing") << QStringLiteral("missing.bmp") << QByteArray();
    // 60 of 70 bytes keep both headers and 6 bytes of pixels, so the file passes as a BMP by its
    // headers and can only fail on the missing pixel data.
    QTest::newRow("truncated") << QStringLiteral("cut.bmp") << small24().left(60);
}

void TestBmpCodec::readFileRefuses() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString path = dir.filePath(name);
    // Empty content means that nothing is written: "missing.bmp" then does not exist, and "folder"
    // is the directory made just above.
    if (!content.isEmpty())
        writeFile(path, content);
    const Bitmap before = sentinel();
    Bitmap out = before;
    QString error;
    QVERIFY(!readBmpFile(path, out, &error));
    // The message must name the file, since the caller may be reading a whole list of pictures.
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(sameBitmap(out, before));
}

// A file whose headers say it is no BMP is refused from its head: a
// multi-gigabyte file would otherwise be read whole first, or not fit memory.
void TestBmpCodec::largeFileThatIsNoBmpIsNotRead() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("video.bmp");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 200 bytes are more than the file header and the largest info header together, 14 + 124 =
    // 138. The refusal therefore comes from the wrong signature and not from a short head.
    file.write(QByteArray(200, 'x'));
    // This is 6 GiB. The cast comes before the shift because 6 << 30 does not fit in an int.
    QVERIFY(file.resize(qint64(6) << 30)); // sparse: no disk is used
    file.close();
    Bitmap out;
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!readBmpFile(path, out, &error));
    QVERIFY2(timer.elapsed() < 1000, "the rest of the file must not be read");
    QVERIFY2(error.endsWith("not a BMP file (no \"BM\" signature)"), qPrintable(error));
}

// A DIB without its file header, as metafiles embed them, reads as the file
// it came from.
void TestBmpCodec::packedDib_data() {
    roundTrip_data();
}

void TestBmpCodec::packedDib() {
    QFETCH(BmpWriteOptions::Header, header);
    QFETCH(int, depth);
    QFETCH(bool, topDown);
    QFETCH(bool, rle);
    QFETCH(bool, bitFields);
    BmpWriteOptions options;
    options.header = header;
    options.topDown = topDown;
    options.rle = rle;
    options.bitFields = bitFields;
    const Bitmap original = sample(kDepths[depth].depth, 301, 5);
    const QByteArray file = writeBmp(original, options);
    // roundTrip() has already checked which combinations must come back empty, so such a row just
    // ends here.
    if (file.isEmpty())
        return; // a combination the format cannot express: no DIB to read

    // The file header is what holds the pixel offset. Without it the reader has to find the pixels
    // from the header size, the masks and the colour table.
    const QByteArray dib = file.mid(14);
    const std::optional<DibHeader> info = readDibHeader(dib);
    QVERIFY(info);
    QCOMPARE(info->size, fieldAt(file, 14));
    QCOMPARE(info->width, 301);
    // readDibHeader() hands out the height with its sign, so top-down rows show as -5. The bit
    // count is also the raw one, 16 for 15-bit colour.
    QCOMPARE(info->height, topDown ? -5 : 5);
    QCOMPARE(info->bitCount, kDepths[depth].bits);
    Bitmap fromFile, fromDib;
    QVERIFY(readBmp(file, fromFile));
    QString error;
    QVERIFY2(readDib(dib, fromDib, &error), qPrintable(error));
    // The file reader serves as the reference, itself checked against the original in roundTrip().
    // Both ways must agree on pixels, formats and transparency, not just on the visible colours.
    QVERIFY(sameBitmap(fromDib, fromFile));
    QCOMPARE(fromDib.colorTable(), fromFile.colorTable());
}

void TestBmpCodec::packedDibRefused_data() {
    QTest::addColumn<QByteArray>("dib");
    QTest::addColumn<bool>("headerReadable");
    const QByteArray good = small24().mid(14);
    QByteArray smallHeader = good;
    // Changes the low byte of the little-endian size, so 40 becomes 8, less than the smallest
    // header, while the data keeps its length.
    smallHeader[0] = 8;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("header size only") << good.left(4) << false;
    QTest::newRow("header cut short") << good.left(30) << false;
    QTest::newRow("header size 8") << smallHeader << false;
    QTest::newRow("pixels cut short") << good.left(good.size() - 8) << true;
    QTest::newRow("colour table past the end")
        << infoHeader(40, 2, 1, 8) + palette(indexColors(4)) + QByteArray(4, '\0') << true;
    // The header is complete, so readDibHeader() must return it although no picture can have 7
    // bits a pixel. Judging the values is left to readDib().
    QTest::newRow("bit count 7") << infoHeader(40, 2, 1, 7) + QByteArray(4, '\0') << true;
}

void TestBmpCodec::packedDibRefused() {
    QFETCH(QByteArray, dib);
    QFETCH(bool, headerReadable);
    // Separates the two stages: a cut or unknown header gives no DibHeader, while damage behind a
    // complete header is noticed only by readDib(), which must refuse in both cases.
    QCOMPARE(readDibHeader(dib).has_value(), headerReadable);
    const Bitmap before = sentinel();
    Bitmap out = before;
    QString error;
    QVERIFY(!readDib(dib, out, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(sameBitmap(out, before));
}

// Starts the tests with a QCoreApplication, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestBmpCodec)
#include "tst_bmpcodec.moc"
