/*
 * Turns the bytes of WMF and EMF metafiles into an RGB32 picture on a white canvas. Both formats
 * take two steps: a plan checks headers and records, fixes the output size and writes a new record
 * stream, then a play step hands that stream to a C library. For WMF, libwmf calls back into the
 * device functions here, which reach their WmfDevice through the api's device_data and paint with
 * QPainter. For EMF, libemf2svg makes SVG text that QSvgRenderer draws. Each library runs under
 * its own process-wide mutex, and a WMF is scanned before it is played because its size may come
 * from the scan.
 */
#include "images/Metafile.h"

#include "platform/ImageLimits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// libwmf's headers define U16, S32, OPAQUE, ALTERNATE and friends as macros,
// so they come after everything else.
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/font.h>
#include <libwmf/ipa.h>

#include <emf2svg.h>

namespace {

// Pixels per inch for files that give a physical size. An EMF frame 2540 hundredths of a
// millimetre wide is one inch and so becomes 96 pixels.
constexpr int kDpi = 96;
// Beyond this QPainter's raster engine and the 16-bit WMF extents give up.
constexpr qint64 kMaxSide = 32767;
// A WMF without placeable header has no physical size; see Metafile.h.
constexpr double kMaxGuessedSide = 4096;
// Drawing that takes longer than this is not a picture but an attack.
constexpr int kDeadlineMs = 10000;

void fail(QString* error, const QString& message) {
    if (error)
        *error = message;
}

// Windows' MulDiv: a * b / c rounded half away from zero.
std::optional<qint64> mulDiv(qint64 a, qint64 b, qint64 c) {
    // The callers dereference the result without a test, so they must rule out a zero divisor
    // first: planWmf checks the units per inch, and planEmf divides by a constant.
    if (c == 0)
        return std::nullopt;
    // The sign is taken off before the half divisor is added, so both signs round alike: 1000 * 96
    // / 1440 is 66.67 and gives 67, and -5 * 1 / 2 gives -3. The callers multiply differences of
    // at most 33 bits by 96, which stays far inside 64 bits.
    qint64 n = a * b;
    const bool negative = (n < 0) != (c < 0);
    n = n < 0 ? -n : n;
    c = c < 0 ? -c : c;
    const qint64 r = (n + c / 2) / c;
    return negative ? -r : r;
}

// Every output size passes here before a canvas is allocated. The 32 is the canvas's bits per
// pixel, and the side limit is tested first, so imageFitsLimit sees only positive sides of at most
// kMaxSide.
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

// Both formats store numbers low byte first. Reading byte by byte works at any alignment and on
// any host, but there is no bounds check: the caller must know that the bytes are there.
quint16 rd16(const uchar* p) {
    return quint16(p[0] | (p[1] << 8));
}
quint32 rd32(const uchar* p) {
    return quint32(rd16(p)) | (quint32(rd16(p + 2)) << 16);
}
// The same four bytes taken as two's complement, so 0xffffffff reads as -1. Heights and extents
// need this, as they may be negative.
qint32 rds32(const uchar* p) {
    return qint32(rd32(p));
}
qint16 rds16(const uchar* p) {
    return qint16(rd16(p));
}

// Writes the low 16 bits, low byte first, and ignores the rest: 0x0103 becomes the bytes 03 01.
// put32 builds on it, low word first.
void put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}
void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Areas the metafile does not draw stay white. The image is null when memory runs out, and both
// play functions test for that before they open a painter.
QImage whiteCanvas(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    if (!image.isNull())
        image.fill(Qt::white);
    return image;
}

// Qt needs a QGuiApplication for fonts. Without one, playWmf leaves text out through
// WmfDevice::text, and playEmf cuts the text elements from the SVG; the rest is still drawn.
bool haveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// ---------------------------------------------------------------------------
// Embedded device-independent bitmaps (both formats store them alike).

// Turns a packed DIB (header, colours, bits) into a QImage through Qt's BMP
// reader, after checking that the header describes a picture of sane size
// whose colour table lies inside the data. `pixelBudget` is what all the
// bitmaps of one metafile may still decode to.
QImage decodeDib(QByteArrayView dib, qint64& pixelBudget) {
    const auto* p = reinterpret_cast<const uchar*>(dib.data());
    const qsizetype n = dib.size();
    // 12 bytes is the shortest header accepted below, so the fields of that form can be read once
    // this has passed.
    if (n < 12)
        return {};
    const quint32 headerSize = rd32(p);
    qint64 width = 0, height = 0;
    quint32 bitCount = 0, compression = 0, colours = 0, colourSize = 4;
    // The short header form has 16-bit sides and three-byte colours, and its table is full length:
    // at 8 bits a pixel that is 256 entries or 768 bytes, so the pixels start at byte 780.
    if (headerSize == 12) {
        width = rd16(p + 4);
        height = rds16(p + 6);
        bitCount = rd16(p + 10);
        colourSize = 3;
        colours = bitCount <= 8 ? 1u << bitCount : 0;
    } else if (headerSize >= 40 && headerSize <= 124 && qint64(headerSize) <= n) {
        width = rds32(p + 4);
        height = rds32(p + 8);
        bitCount = rd16(p + 14);
        compression = rd32(p + 16);
        const quint32 used = rd32(p + 32);
        // Up to 8 bits a pixel, a count of 0 means a full table, so 4 bits give 16 entries. Deeper
        // pictures may carry an optional table, which counts towards the pixel offset only as far
        // as the header names it, up to 256 entries.
        if (bitCount <= 8)
            colours = used ? used : 1u << bitCount;
        if (bitCount > 8 || colours > 256)
            colours = std::min<quint32>(used, 256);
    } else {
        return {};
    }
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return {};
    }
    // RGB, RLE8, RLE4 and bit fields are what Qt's reader knows.
    if (compression > 3)
        return {};
    // A negative height marks rows stored top down. Only the size matters for the checks; the
    // header goes to Qt unchanged, so the reader still sees the sign.
    height = height < 0 ? -height : height;
    // The sides are compared with 65535 before they are multiplied, so the product cannot
    // overflow. ipaBmpRead also relies on this bound when it stores the sides in 16-bit fields.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        width * height > pixelBudget || !imageFitsLimit(width, height, 32))
        return {};
    qint64 offset = headerSize + qint64(colours) * colourSize;
    // A 40-byte header keeps its masks behind it, so they push the colours and pixels back by 12
    // bytes; longer header versions hold the masks inside.
    if (compression == 3 && headerSize == 40)
        offset += 12; // the three colour masks
    if (offset > n)
        return {};
    // Only plain pixels have a size that follows from the header. Rows are padded to four bytes: 5
    // pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4 words, so 16 bytes a row.
    if (compression == 0) {
        const qint64 stride = (width * bitCount + 31) / 32 * 4;
        if (offset + stride * height > n)
            return {};
    }
    // Charged before decoding, so a bitmap that Qt then rejects has still used its share, and a
    // file that repeats broken bitmaps also reaches the end of the budget.
    pixelBudget -= width * height;

    // A packed DIB is a BMP file without its first 14 bytes: the mark, the file size, a reserved
    // field and the offset of the pixels from the file start. For a 40-byte header with 256
    // colours that offset is 14 + 40 + 1024 = 1078.
    QByteArray file;
    file.reserve(14 + n);
    file.append("BM");
    put32(file, quint32(14 + n));
    put32(file, 0);
    put32(file, quint32(14 + offset));
    file.append(dib.data(), n);
    QImage image = QImage::fromData(file, "BMP");
    if (image.isNull())
        return {};
    // RGB32 is the canvas's own layout, and it drops any alpha, so the raster operations later
    // combine colours alone.
    return image.convertToFormat(QImage::Format_RGB32);
}

// ---------------------------------------------------------------------------
// WMF: records are checked and rewritten before libwmf sees them.

namespace wmfrec {
// Function numbers as they stand in a record behind its 32-bit size. Those without a case in
// WmfRewriter::file are dropped from the stream. The namespace keeps names such as Polygon apart
// from the EMF ones, which have other numbers.
enum : quint16 {
    Eof = 0x0000,
    SaveDc = 0x001E,
    RealizePalette = 0x0035,
    SetPalEntries = 0x0037,
    CreatePalette = 0x00F7,
    SetBkMode = 0x0102,
    SetMapMode = 0x0103,
    SetRop2 = 0x0104,
    SetRelAbs = 0x0105,
    SetPolyFillMode = 0x0106,
    SetStretchBltMode = 0x0107,
    SetTextCharExtra = 0x0108,
    RestoreDc = 0x0127,
    InvertRegion = 0x012A,
    PaintRegion = 0x012B,
    SelectClipRegion = 0x012C,
    SelectObject = 0x012D,
    SetTextAlign = 0x012E,
    ResizePalette = 0x0139,
    DibCreatePatternBrush = 0x0142,
    SetLayout = 0x0149,
    DeleteObject = 0x01F0,
    CreatePatternBrush = 0x01F9,
    SetBkColor = 0x0201,
    SetTextColor = 0x0209,
    SetTextJustification = 0x020A,
    SetWindowOrg = 0x020B,
    SetWindowExt = 0x020C,
    SetViewportOrg = 0x020D,
    SetViewportExt = 0x020E,
    OffsetWindowOrg = 0x020F,
    OffsetViewportOrg = 0x0211,
    LineTo = 0x0213,
    MoveTo = 0x0214,
    OffsetClipRgn = 0x0220,
    FillRegion = 0x0228,
    SetMapperFlags = 0x0231,
    SelectPalette = 0x0234,
    CreatePenIndirect = 0x02FA,
    CreateFontIndirect = 0x02FB,
    CreateBrushIndirect = 0x02FC,
    CreateBitmapIndirect = 0x02FD,
    Polygon = 0x0324,
    Polyline = 0x0325,
    ScaleWindowExt = 0x0410,
    ScaleViewportExt = 0x0412,
    ExcludeClipRect = 0x0415,
    IntersectClipRect = 0x0416,
    Ellipse = 0x0418,
    FloodFill = 0x0419,
    FrameRegion = 0x0429,
    AnimatePalette = 0x0436,
    Rectangle = 0x041B,
    SetPixel = 0x041F,
    TextOut = 0x0521,
    PolyPolygon = 0x0538,
    ExtFloodFill = 0x0548,
    RoundRect = 0x061C,
    PatBlt = 0x061D,
    Escape = 0x0626,
    CreateBitmap = 0x06FE,
    CreateRegion = 0x06FF,
    Arc = 0x0817,
    Pie = 0x081A,
    Chord = 0x0830,
    BitBlt = 0x0922,
    DibBitBlt = 0x0940,
    ExtTextOut = 0x0A32,
    StretchBlt = 0x0B23,
    DibStretchBlt = 0x0B41,
    SetDibToDev = 0x0D33,
    StretchDib = 0x0F43,
};
} // namespace wmfrec

// What a WMF turns into before libwmf plays it.
struct WmfPlan {
    QByteArray stream; // the rewritten file
    int width = 0;     // output size; 0 when it comes from libwmf's scan
    int height = 0;
    bool truncated = false;
};

// A window in logical units: its origin and its extent. An extent taken from a record may be
// negative, which mirrors that axis; one from a placeable header is positive, because planWmf
// refuses anything else.
struct WmfWindow {
    qint32 orgX = 0, orgY = 0, extX = 0, extY = 0;
};

// Follows the file's objects and device context states the way libwmf keeps
// them, and rewrites the records so that libwmf never meets a record it
// would reject (which would end the whole picture) or an object slot it would
// misread. Object slots 0-2 hold a default pen, brush and font created up
// front, so the file's own slots are shifted by three.
class WmfRewriter {
public:
    // What a slot of the object table holds. Free marks a deleted object whose slot create() may
    // use again; Other holds a place for objects that are not drawn with, so that later slot
    // numbers still agree with the file's.
    enum Kind : quint8 { Free, Pen, Brush, Font, Region, Other };
    static constexpr int kReserved = 3;
    // Leaves room for the three reserved slots, so the highest shifted slot number is 65534 and
    // the table size of at most 65535 still fits the 16-bit object count of the header.
    static constexpr int kMaxSlots = 65535 - kReserved;
    // Bounds the stack of saved states, which remove() searches for each object it is asked to
    // delete.
    static constexpr int kMaxSavedDcs = 256;
    // Region work in libwmf grows with the square of these.
    static constexpr quint32 kMaxRegionPairs = 4096;
    // Counted over the whole picture and not reset. Once it is reached, further clip rectangles
    // are left out and the drawing goes on with the clip it has.
    static constexpr int kMaxClipOps = 1024;

    // The part of a device context that the rewriting depends on: which objects are selected, and
    // the window extents that a later ScaleWindowExt multiplies. It is saved and restored together
    // with libwmf's own state, so the two must change in step.
    struct Dc {
        int pen = 0, brush = 1, font = 2; // libwmf slot numbers
        qint32 winX = 1024, winY = 1024;
    };

    // Appends to `out` and keeps a reference to it, so the array must outlive the rewriter. Bytes
    // already there, the headers, stay in front.
    explicit WmfRewriter(QByteArray& out)
        : m_out(out) {}

    // Sizes count 16-bit words, with two for the size itself and one for the function: a record
    // with one parameter has size 4. The largest size is remembered because the file header has to
    // state it.
    void record(quint16 function, const quint16* params, qsizetype count) {
        m_out.reserve(m_out.size() + 6 + count * 2);
        put32(m_out, quint32(3 + count));
        put16(m_out, function);
        for (qsizetype i = 0; i < count; ++i)
            put16(m_out, params[i]);
        m_maxRecord = std::max<quint32>(m_maxRecord, quint32(3 + count));
        ++m_records;
    }
    void record(quint16 function, std::initializer_list<quint16> params) {
        record(function, params.begin(), qsizetype(params.size()));
    }

    // Must run once, before the first file(), because it sets up the reserved slots that every
    // later slot number counts from. With a window, it maps that window onto viewW x viewH, so
    // that libwmf's device units are pixels. Without one it writes no mapping, and playWmf fits
    // the picture to the scanned box.
    void prologue(const std::optional<WmfWindow>& window, int viewW, int viewH) {
        if (window) {
            // Scale both extents down together when one passes 16 bits.
            const qint64 biggest =
                std::max({qint64(std::abs(window->extX)), qint64(std::abs(window->extY)),
                          qint64(viewW), qint64(viewH)});
            // The divisor is rounded up, so the result fits: a window 40000 wide shown at 3780
            // pixels gives k = 72766 / 32767 = 2, and the extents become 20000 and 1890. The scale
            // is their ratio, which stays the same.
            const qint64 k = (biggest + 32766) / 32767;
            auto shrink = [k](qint64 v) {
                // Rounds half away from zero, and a value that would round to 0 becomes 1 or -1,
                // since libwmf gives up on a zero extent and the sign has to survive.
                const qint64 r = (v + (v < 0 ? -k / 2 : k / 2)) / k;
                return quint16(r == 0 ? (v < 0 ? -1 : 1) : r);
            };
            record(wmfrec::SetMapMode, {8}); // MM_ANISOTROPIC
            // WMF stores parameters in reverse, so y comes before x here and in the extents below.
            // The file's own parameters are read in the same order.
            record(wmfrec::SetWindowOrg, {quint16(window->orgY), quint16(window->orgX)});
            record(wmfrec::SetViewportExt, {shrink(viewH), shrink(viewW)});
            record(wmfrec::SetWindowExt, {shrink(window->extY), shrink(window->extX)});
            // The tracked extents must equal those just written, since file() works out the result
            // of a ScaleWindowExt from them.
            m_dc.winX = qint16(shrink(window->extX));
            m_dc.winY = qint16(shrink(window->extY));
        }
        // A device context starts with a black pen, a white brush and the
        // system font; libwmf's own defaults differ, so the picture gets
        // these instead. Creating an object also selects it in libwmf.
        record(wmfrec::CreatePenIndirect, {0, 0, 0, 0, 0});
        // The words 0xffff and 0x00ff are the colour 0x00ffffff, white, low word first.
        record(wmfrec::CreateBrushIndirect, {0, 0xffff, 0x00ff, 0});
        static const char face[] = "Times"; // libwmf's default face
        // Nine words of font data come first, then the face name with two characters a word, the
        // first in the low byte: 'T' and 'i' make 0x6954. The size of `face` counts the closing
        // zero, so the name is written with its end.
        std::vector<quint16> font = {12, 0, 0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < sizeof face; i += 2)
            font.push_back(
                quint16(quint8(face[i]) | (i + 1 < sizeof face ? quint8(face[i + 1]) << 8 : 0)));
        record(wmfrec::CreateFontIndirect, font.data(), qsizetype(font.size()));
        // Has to match the order of the three create records above and the numbers 0, 1 and 2 that
        // Dc starts with.
        m_slots = {Pen, Brush, Font};
    }

    // One record from the file; returns false when it was left out.
    bool file(quint16 function, const uchar* p, quint32 n) {
        // Reads parameter `i` without a bounds check, so a case has to compare `n` with what it
        // needs before it calls this.
        auto par = [p](quint32 i) { return rd16(p + 2 * i); };
        auto keep = [&] {
            std::vector<quint16> params(n);
            for (quint32 i = 0; i < n; ++i)
                params[i] = par(i);
            record(function, params.data(), qsizetype(n));
            return true;
        };
        using namespace wmfrec;
        switch (function) {
        case SetBkMode:
        case SetRop2:
        case SetPolyFillMode:
        case SetTextAlign:
        case SetTextCharExtra:
        case SetTextJustification:
            return n >= 1 && keep();
        case SetTextColor:
        case SetBkColor:
        case MoveTo:
        case LineTo:
        case SetWindowOrg:
        case OffsetWindowOrg:
        case OffsetClipRgn:
            return n >= 2 && keep();
        case SetWindowExt:
            // A zero extent makes libwmf give up on the picture.
            if (n < 2 || par(0) == 0 || par(1) == 0)
                return false;
            // Kept for a later ScaleWindowExt, whose result depends on the extents in force at
            // that point.
            m_dc.winX = qint16(par(1));
            m_dc.winY = qint16(par(0));
            return keep();
        case ScaleWindowExt: {
            if (n < 4)
                return false;
            // The parameters run yDen, yNum, xDen, xNum. The new extents are worked out in 64 bits
            // before the record is let through: an extent of 1000 scaled by 1 / 2000 would come
            // out as 0, so that record is dropped and the tracked extents stay as they were.
            const qint64 xNum = qint16(par(3)), xDen = qint16(par(2));
            const qint64 yNum = qint16(par(1)), yDen = qint16(par(0));
            if (xDen == 0 || yDen == 0)
                return false;
            const qint64 x = m_dc.winX * xNum / xDen, y = m_dc.winY * yNum / yDen;
            if (x == 0 || y == 0 || std::abs(x) > 0x7fffffff || std::abs(y) > 0x7fffffff)
                return false;
            m_dc.winX = qint32(x);
            m_dc.winY = qint32(y);
            return keep();
        }
        case Ellipse:
        case Rectangle:
        case SetPixel:
            return n >= 4 && keep();
        case ExcludeClipRect:
        case IntersectClipRect:
            // Each one can split every rectangle of the clip region, and
            // libwmf's region code is quadratic in their number.
            if (n < 4 || m_clipOps >= kMaxClipOps)
                return false;
            ++m_clipOps;
            return keep();
        case RoundRect:
        case PatBlt:
            return n >= 6 && keep();
        case Arc:
        case Pie:
        case Chord:
            return n >= 8 && keep();
        // A point count, then two words a point: three points need 1 + 2 * 3 = 7 words. Longer
        // records pass, shorter ones are dropped.
        case Polygon:
        case Polyline:
            return n >= 1 && par(0) >= 1 && n >= 1 + 2 * quint32(par(0)) && keep();
        // The number of polygons, a point count for each, then all the points. Two polygons of 3
        // and 4 points need 1 + 2 + 14 = 17 words. The sum is kept in 64 bits because many large
        // counts would overflow 32.
        case PolyPolygon: {
            if (n < 1 || par(0) == 0 || n < 1 + quint32(par(0)))
                return false;
            quint64 points = 0;
            for (quint32 i = 0; i < par(0); ++i)
                points += par(1 + i);
            return n >= 1 + par(0) + 2 * points && keep();
        }
        // A length, the string padded to whole words, then y and x: five characters need 3 + 3 = 6
        // words.
        case TextOut:
            return n >= 1 && par(0) > 0 && n >= 3 + (quint32(par(0)) + 1) / 2 && keep();
        // y, x, the length and the options, followed by a rectangle of four words only when the
        // options are not zero. Five characters need 4 + 3 words, or 8 + 3 with the rectangle.
        // Character spacing behind the string is not required.
        case ExtTextOut: {
            if (n < 4 || par(2) == 0)
                return false;
            const quint32 head = par(3) ? 8 : 4;
            return n >= head + (quint32(par(2)) + 1) / 2 && keep();
        }
        // This and the next three cases count the fixed parameters alone. The bitmap behind them
        // is checked by decodeDib, when libwmf hands it to ipaBmpRead.
        case SetDibToDev:
            return n >= 9 && keep();
        case StretchDib:
            return n >= 11 && keep();
        case DibStretchBlt:
            return n >= 10 && keep();
        case DibBitBlt:
            return n >= 8 && keep();
        // The state is pushed exactly when the record is kept, so m_saved is as deep as libwmf's
        // own stack. A save over the limit is left out of both.
        case SaveDc:
            if (m_saved.size() >= kMaxSavedDcs)
                return false;
            m_saved.push_back(m_dc);
            return keep();
        case RestoreDc:
            // libwmf pops one level whatever the record says, and an empty
            // stack ends the picture.
            if (m_saved.empty())
                return false;
            m_dc = m_saved.back();
            m_saved.pop_back();
            return keep();
        case CreatePenIndirect:
            return n >= 5 && create(Pen, function, p, n);
        case CreateBrushIndirect:
            return n >= 4 && create(Brush, function, p, n);
        case CreateFontIndirect:
            return n >= 9 && create(Font, function, p, n);
        case DibCreatePatternBrush:
            return n >= 2 && create(Brush, function, p, n);
        case CreateRegion:
            // The sum runs over all regions of the picture and is not reduced when one is deleted.
            // With 4000 rectangles used, a region of 200 would pass the limit, so an empty region
            // is written in its place and the drawing continues.
            if (const auto pairs = regionPairs(p, n);
                pairs && m_regionPairs + *pairs <= kMaxRegionPairs) {
                m_regionPairs += *pairs;
                return create(Region, function, p, n);
            }
            {
                // An empty region keeps the slot numbering.
                const quint16 empty[6] = {};
                return create(Region, function, reinterpret_cast<const uchar*>(empty), 6);
            }
        // Whatever the record held, a CreatePalette without parameters takes its place. The slot
        // is marked Other, so select() refuses it later while the slots after it keep their
        // numbers.
        case CreatePalette:
        case CreatePatternBrush:
        case CreateBitmapIndirect:
        case CreateBitmap:
            // Objects libwmf does not know still take a slot in Windows.
            return create(Other, CreatePalette, p, 0);
        case SelectObject:
            return n >= 1 && select(par(0));
        case DeleteObject:
            return n >= 1 && remove(par(0));
        // The first two parameters name a region and a brush. Both must hold the right kind of
        // object, and both are shifted; the frame's two sizes behind them are copied as they are.
        case FillRegion:
        case FrameRegion:
            if (n < (function == FrameRegion ? 4u : 2u) || !isKind(par(0), Region) ||
                !isKind(par(1), Brush))
                return false;
            return shifted(function, p, n, 2);
        case InvertRegion:
        case PaintRegion:
        case SelectClipRegion:
            return n >= 1 && isKind(par(0), Region) && shifted(function, p, n, 1);
        default:
            // Mapping modes and viewports are the frame's business (the
            // prologue), flood fills are not drawn, and the rest libwmf
            // ignores anyway.
            return false;
        }
    }

    quint32 maxRecord() const { return m_maxRecord; }
    int slotCount() const { return int(m_slots.size()); }

private:
    // The file's slot `index` as libwmf numbers it, when it holds an object.
    std::optional<int> slot(quint16 index) const {
        // The file's slot 0 is libwmf's slot 3. Indexes past the table and slots whose object was
        // deleted give nothing, and the callers then drop the record.
        const int s = index + kReserved;
        if (s >= int(m_slots.size()) || m_slots[size_t(s)] == Free)
            return std::nullopt;
        return s;
    }
    bool isKind(quint16 index, Kind kind) const {
        const auto s = slot(index);
        return s && m_slots[size_t(*s)] == kind;
    }

    // Takes the lowest free slot, as the file's numbering expects: after creating 0, 1 and 2 and
    // deleting 1, the next object is 1 again, slot 4 here. When the table is full the record is
    // left out. Slots 0 to 2 are not given out.
    bool create(Kind kind, quint16 function, const uchar* p, quint32 n) {
        size_t s = kReserved;
        while (s < m_slots.size() && m_slots[s] != Free)
            ++s;
        if (s >= size_t(kMaxSlots) + kReserved)
            return false;
        if (s == m_slots.size())
            m_slots.push_back(Free);
        m_slots[s] = kind;
        std::vector<quint16> params(n);
        for (quint32 i = 0; i < n; ++i)
            params[i] = rd16(p + 2 * i);
        record(function, params.data(), qsizetype(n));
        // libwmf selects what it creates; Windows does not, so the previous
        // object goes back in.
        if (kind == Pen)
            record(wmfrec::SelectObject, {quint16(m_dc.pen)});
        else if (kind == Brush)
            record(wmfrec::SelectObject, {quint16(m_dc.brush)});
        else if (kind == Font)
            record(wmfrec::SelectObject, {quint16(m_dc.font)});
        return true;
    }

    // Notes the selection in m_dc as well as writing it, because create() puts that object back
    // after libwmf has selected a new one, and remove() needs to know what is in use.
    bool select(quint16 index) {
        const auto s = slot(index);
        if (!s)
            return false;
        switch (m_slots[size_t(*s)]) {
        case Pen:
            m_dc.pen = *s;
            break;
        case Brush:
            m_dc.brush = *s;
            break;
        case Font:
            m_dc.font = *s;
            break;
        default:
            return false; // libwmf does nothing with the others
        }
        record(wmfrec::SelectObject, {quint16(*s)});
        return true;
    }

    bool remove(quint16 index) {
        const auto s = slot(index);
        if (!s)
            return false;
        // libwmf keeps pointing at a deleted object that is still selected,
        // and the slot may then be reused by an object of another kind. The
        // current state gets the default object first; an object that a
        // saved state still holds is not deleted at all.
        for (const Dc& saved : m_saved)
            if (saved.pen == *s || saved.brush == *s || saved.font == *s)
                return false;
        // A slot holds one kind of object, so at most one of these tests can match. The defaults
        // that go back in cannot be deleted by the file, as its lowest index maps to slot 3.
        if (m_dc.pen == *s) {
            m_dc.pen = 0;
            record(wmfrec::SelectObject, {0});
        } else if (m_dc.brush == *s) {
            m_dc.brush = 1;
            record(wmfrec::SelectObject, {1});
        } else if (m_dc.font == *s) {
            m_dc.font = 2;
            record(wmfrec::SelectObject, {2});
        }
        m_slots[size_t(*s)] = Free;
        record(wmfrec::DeleteObject, {quint16(*s)});
        return true;
    }

    // Records that name objects: the first `objects` parameters shift.
    bool shifted(quint16 function, const uchar* p, quint32 n, quint32 objects) {
        std::vector<quint16> params(n);
        for (quint32 i = 0; i < n; ++i)
            params[i] = quint16(rd16(p + 2 * i) + (i < objects ? kReserved : 0));
        record(function, params.data(), qsizetype(n));
        return true;
    }

    // The band structure exactly as libwmf walks it; the number of
    // rectangles when it holds together.
    static std::optional<quint32> regionPairs(const uchar* p, quint32 n) {
        // Word 5 holds the number of bands, so fewer than six words cannot describe a region. Zero
        // bands is valid and gives zero rectangles.
        if (n < 6)
            return std::nullopt;
        quint32 pairs = 0;
        const quint32 bands = rd16(p + 10);
        quint32 end = 10; // index of the word before the next band
        for (quint32 b = 0; b < bands; ++b) {
            const quint32 start = end + 1;
            if (start >= n)
                return std::nullopt;
            const quint32 count = rd16(p + 2 * start);
            if (count & 1)
                return std::nullopt;
            // A band is a count, top, bottom, that many x values, then the count again. The first
            // starts at word 11; with a count of 2 it ends at word 11 + 2 + 3 = 16 and holds one
            // rectangle. The repeated count must agree, or the walk has lost its place and the
            // region is refused.
            end = start + count + 3;
            if (end >= n || rd16(p + 2 * end) != count)
                return std::nullopt;
            pairs += count / 2;
        }
        return pairs;
    }

    QByteArray& m_out;
    // Indexed by libwmf's slot number, so the first three entries are the default pen, brush and
    // font.
    std::vector<Kind> m_slots;
    std::vector<Dc> m_saved;
    Dc m_dc;
    // In words. Starts at 3, the size of a record without parameters such as the end record.
    quint32 m_maxRecord = 3;
    quint32 m_records = 0;
    quint32 m_regionPairs = 0;
    int m_clipOps = 0;
};

// Checks the headers, walks the records and builds the stream libwmf plays.
std::optional<WmfPlan> planWmf(QByteArrayView data, QString* error) {
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    qsizetype pos = 0;

    bool placeable = false;
    qint16 left = 0, top = 0, right = 0, bottom = 0;
    quint16 inch = 0;
    // A placeable file has 22 extra bytes in front: the bounding box of the picture and how many
    // of its units make an inch. They give it a physical size; without them parsing starts at byte
    // 0.
    if (n >= 4 && rd32(p) == 0x9AC6CDD7u) {
        if (n < 22) {
            fail(error, QStringLiteral("the placeable header is cut short"));
            return std::nullopt;
        }
        placeable = true;
        left = rds16(p + 6);
        top = rds16(p + 8);
        right = rds16(p + 10);
        bottom = rds16(p + 12);
        inch = rd16(p + 14);
        pos = 22;
    }
    if (n - pos < 18) {
        fail(error, QStringLiteral("not a WMF: the header is missing or cut short"));
        return std::nullopt;
    }
    // The header length is given in words, so 9 stands for the 18 bytes just checked.
    const quint16 type = rd16(p + pos), headerWords = rd16(p + pos + 2);
    const quint16 version = rd16(p + pos + 4);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) {
        fail(error, QStringLiteral("not a WMF: the header is not a metafile header"));
        return std::nullopt;
    }
    const qsizetype headerAt = pos;
    pos += 18;

    WmfPlan plan;
    std::optional<WmfWindow> frame;
    if (placeable) {
        const qint64 extX = qint64(right) - left, extY = qint64(bottom) - top;
        if (inch == 0 || extX <= 0 || extY <= 0) {
            fail(error, QStringLiteral("the placeable header has an empty bounding box"));
            return std::nullopt;
        }
        // A box 2880 units wide at 1440 units an inch is two inches, so 2880 * 96 / 1440 = 192
        // pixels. The results may be dereferenced because `inch` was found not to be zero.
        const qint64 w = *mulDiv(extX, kDpi, inch), h = *mulDiv(extY, kDpi, inch);
        if (!sizeAcceptable(w, h, error))
            return std::nullopt;
        plan.width = int(w);
        plan.height = int(h);
        frame = WmfWindow{left, top, qint32(extX), qint32(extY)};
    }

    // First pass: the records that are there, and the window of a file
    // without placeable header.
    struct Rec {
        // `at` is the offset of the parameters and `words` counts them alone, without the three
        // words in front, which is the form WmfRewriter::file takes.
        qsizetype at;
        quint32 words;
        quint16 function;
    };
    // The records are only noted in this pass. The prologue has to be written before them, and the
    // window it needs may stand anywhere in the file.
    std::vector<Rec> records;
    std::optional<WmfWindow> window;
    WmfWindow org;
    bool ended = false;
    while (n - pos >= 6) {
        const quint32 words = rd32(p + pos);
        const quint16 function = rd16(p + pos + 4);
        if (words == 3 && function == wmfrec::Eof) {
            ended = true;
            break;
        }
        // The size is doubled in 64 bits so that it cannot wrap. A record has at least three
        // words, so the walk moves forward each time and ends.
        if (words < 3 || quint64(words) * 2 > quint64(n - pos))
            break; // cut short, or a size that cannot be
        const quint32 params = words - 3;
        // The first extent with both sides non-zero becomes the picture's window, together with
        // the origin in force at that point. Later origins and extents do not change this choice,
        // though their records are still passed on.
        if (function == wmfrec::SetWindowOrg && params >= 2) {
            org.orgX = rds16(p + pos + 8);
            org.orgY = rds16(p + pos + 6);
        } else if (function == wmfrec::SetWindowExt && params >= 2 && !window &&
                   rd16(p + pos + 6) && rd16(p + pos + 8)) {
            window = org;
            window->extX = rds16(p + pos + 8);
            window->extY = rds16(p + pos + 6);
        }
        records.push_back({pos + 6, params, function});
        pos += qsizetype(words) * 2;
    }
    // A missing end record does not refuse the file: the whole records read so far are drawn.
    plan.truncated = !ended;

    if (!placeable && window) {
        double w = std::abs(window->extX), h = std::abs(window->extY);
        // One unit becomes one pixel up to the size limit, and larger windows shrink in
        // proportion: 8192 x 2048 gives a factor of 0.5 and 4096 x 1024 pixels. A very thin side
        // is kept at 1 pixel. A file with neither header nor window keeps a width of 0, the sign
        // for playWmf to use the scan.
        const double shrink = std::min(1.0, kMaxGuessedSide / std::max(w, h));
        w = std::max(1.0, std::round(w * shrink));
        h = std::max(1.0, std::round(h * shrink));
        plan.width = int(w);
        plan.height = int(h);
        frame = window;
    }

    QByteArray& out = plan.stream;
    out.reserve(n + 256);
    if (placeable)
        out.append(data.data(), 22);
    out.append(data.data() + headerAt, 18);
    WmfRewriter rewriter(out);
    rewriter.prologue(frame, plan.width, plan.height);
    for (const Rec& r : records)
        rewriter.file(r.function, p + r.at, r.words);
    // The first pass stops before the file's end record, so this is the only one in the stream,
    // and a file that was cut short gets one too.
    rewriter.record(wmfrec::Eof, {});

    // The header now describes the rewritten records.
    const qsizetype body = placeable ? 22 : 0;
    auto patch32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // The header counts from its own start, so a placeable header is left out of the length: 100
    // bytes are 50 words. The length, the object count (with the three defaults) and the largest
    // record are known only now that everything is written.
    patch32(body + 6, quint32((out.size() - body) / 2));
    const quint16 objects = quint16(rewriter.slotCount());
    out[body + 10] = char(objects & 0xff);
    out[body + 11] = char(objects >> 8);
    patch32(body + 12, rewriter.maxRecord());
    return plan;
}

// --- libwmf device layer ---------------------------------------------------

struct WmfDevice {
    // Set only while wmf_play runs. guarded() does nothing when it is null, so the drawing
    // callbacks have no effect during the scan.
    QPainter* painter = nullptr;
    int width = 0, height = 0;
    // Device units to pixels: identity when the prologue set the frame.
    double originX = 0, originY = 0, scaleX = 1, scaleY = 1;
    double limit = 0; // coordinates are clamped to +-limit pixels
    bool text = false;
    // Started just before the scan, so that scanning and drawing share one time limit; status()
    // tells libwmf when it has passed.
    QDeadlineTimer deadline;
    // Pixels that the embedded bitmaps may still decode to, 134217728 at the start. decodeDib
    // takes from it, and freeing a bitmap gives nothing back.
    qint64 pixelBudget = 128ll * 1024 * 1024;
    // Owns the decoded pictures whose addresses libwmf keeps in its bitmap structures. They are
    // held by pointer so that their addresses stay the same when the list grows.
    std::vector<std::unique_ptr<QImage>> bitmaps;

    bool map(const wmfD_Coord& c, QPointF* out) const {
        // With an origin of 100 and a scale of 0.5, x = 300 becomes pixel 100. A coordinate that
        // is not finite fails, and the callers then leave out what depends on it; far-off points
        // are pulled in to the limit.
        const double x = (double(c.x) - originX) * scaleX, y = (double(c.y) - originY) * scaleY;
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        *out = QPointF(std::clamp(x, -limit, limit), std::clamp(y, -limit, limit));
        return true;
    }
    // A length along x (or y) in pixels.
    double lengthX(double v) const {
        const double r = std::abs(v * scaleX);
        return std::isfinite(r) ? std::min(r, limit) : 0;
    }
    double lengthY(double v) const {
        const double r = std::abs(v * scaleY);
        return std::isfinite(r) ? std::min(r, limit) : 0;
    }
    // Compares addresses and does not follow `data`, so a pointer to a bitmap already freed, or a
    // null one, simply finds nothing.
    QImage* bitmap(void* data) const {
        for (const auto& b : bitmaps)
            if (b.get() == data)
                return b.get();
        return nullptr;
    }
};

WmfDevice* device(wmfAPI* api) {
    return static_cast<WmfDevice*>(api->device_data);
}

QColor toColor(const wmfRGB& c) {
    return QColor(c.r, c.g, c.b);
}

// The binary raster operation of the context, as a composition mode; false
// when the operation leaves the destination alone.
bool applyRop2(QPainter& p, const wmfDC* dc, QPen* pen, QBrush* brush) {
    // Black and white replace the colours and draw normally; the other operations combine the
    // colour bits with what is there, so a white pen with R2_XORPEN turns white into black.
    // Unlisted operations, plain copying among them, draw over the destination.
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (dc->ROPmode) {
    case R2_BLACK:
    case R2_WHITE: {
        const QColor c = dc->ROPmode == R2_BLACK ? Qt::black : Qt::white;
        if (pen && pen->style() != Qt::NoPen)
            pen->setColor(c);
        if (brush && brush->style() != Qt::NoBrush)
            *brush = QBrush(c);
        break;
    }
    case R2_NOTMERGEPEN:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break;
    case R2_MASKNOTPEN:
        mode = QPainter::RasterOp_NotSourceAndDestination;
        break;
    case R2_NOTCOPYPEN:
        mode = QPainter::RasterOp_NotSource;
        break;
    case R2_MASKPENNOT:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break;
    case R2_NOT:
        mode = QPainter::RasterOp_NotDestination;
        break;
    case R2_XORPEN:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case R2_NOTMASKPEN:
        mode = QPainter::RasterOp_NotSourceOrNotDestination;
        break;
    case R2_MASKPEN:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case R2_NOTXORPEN:
        mode = QPainter::RasterOp_NotSourceXorDestination;
        break;
    case R2_NOP:
        return false;
    case R2_MERGENOTPEN:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break;
    case R2_MERGEPENNOT:
        mode = QPainter::RasterOp_SourceOrNotDestination;
        break;
    case R2_MERGEPEN:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    default:
        break;
    }
    p.setCompositionMode(mode);
    return true;
}

// The mode stays on the painter, so the callers put this between save() and restore() to keep it
// from reaching later records.
void applyBackground(QPainter& p, const wmfDC* dc) {
    if (dc->bgmode == OPAQUE) {
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(toColor(dc->bgcolor));
    } else {
        p.setBackgroundMode(Qt::TransparentMode);
    }
}

QPen makePen(const WmfDevice& dev, const wmfDC* dc) {
    const wmfPen* pen = dc->pen;
    if (!pen)
        return QPen(Qt::NoPen);
    const unsigned style = pen->lopnStyle & PS_STYLE_MASK;
    if (style == PS_NULL)
        return QPen(Qt::NoPen);
    double width = dev.lengthX(pen->width);
    // At least one pixel, so thin pens stay visible in a shrunken picture. The upper bound is
    // twice the longer side plus 2, 1602 for 800 x 600, beyond which a line inside the canvas
    // would cover no more of it.
    width = std::clamp(width, 1.0, double(std::max(dev.width, dev.height)) * 2 + 2);
    QPen q(toColor(pen->lopnColor), width);
    switch (style) {
    case PS_DASH:
        q.setStyle(Qt::DashLine);
        break;
    case PS_DOT:
    case PS_ALTERNATE:
        q.setStyle(Qt::DotLine);
        break;
    case PS_DASHDOT:
        q.setStyle(Qt::DashDotLine);
        break;
    case PS_DASHDOTDOT:
        q.setStyle(Qt::DashDotDotLine);
        break;
    default:
        q.setStyle(Qt::SolidLine);
        break;
    }
    switch (pen->lopnStyle & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE:
        q.setCapStyle(Qt::SquareCap);
        break;
    case PS_ENDCAP_FLAT:
        q.setCapStyle(Qt::FlatCap);
        break;
    default:
        q.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (pen->lopnStyle & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL:
        q.setJoinStyle(Qt::BevelJoin);
        break;
    case PS_JOIN_MITER:
        q.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        q.setJoinStyle(Qt::RoundJoin);
        break;
    }
    return q;
}

QBrush makeBrush(const WmfDevice& dev, const wmfBrush* brush) {
    if (!brush)
        return Qt::NoBrush;
    const QColor colour = toColor(brush->lbColor);
    switch (brush->lbStyle) {
    case BS_NULL:
        return Qt::NoBrush;
    case BS_HATCHED: {
        // Indexed by lbHatch, so the order has to follow the hatch numbers. A number past the end
        // fills with the plain colour.
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
        const Qt::BrushStyle s = brush->lbHatch < 6 ? hatches[brush->lbHatch] : Qt::SolidPattern;
        return QBrush(colour, s);
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
        // The bitmap is missing when decodeDib refused it or libwmf has freed it; the brush's
        // colour then stands in.
        if (const QImage* image = dev.bitmap(brush->bmp.data))
            return QBrush(*image);
        return QBrush(colour);
    default:
        return QBrush(colour);
    }
}

// Draws `path` with the context's brush (when `fill`) and pen.
void drawShape(wmfAPI* api, const wmfDC* dc, const QPainterPath& path, bool fill, bool stroke) {
    WmfDevice& dev = *device(api);
    QPainter& p = *dev.painter;
    p.save();
    applyBackground(p, dc);
    QPen pen = stroke ? makePen(dev, dc) : QPen(Qt::NoPen);
    QBrush brush = fill ? makeBrush(dev, dc->brush) : QBrush(Qt::NoBrush);
    // The fill goes first so that the outline lies on top of it. applyRop2 may change the colours
    // of both and sets the composition mode, which restore() takes back; a false result means
    // nothing is to be drawn.
    if (applyRop2(p, dc, &pen, &brush)) {
        if (brush.style() != Qt::NoBrush)
            p.fillPath(path, brush);
        if (pen.style() != Qt::NoPen)
            p.strokePath(path, pen);
    }
    p.restore();
}

// No exception may cross back into libwmf's C code.
template <typename F> void guarded(wmfAPI* api, F&& f) {
    // The error set on an exception is how the failure reaches playWmf, through the result of
    // wmf_play. The test for a painter lets `f` use dev.painter without looking.
    try {
        if (device(api) && device(api)->painter)
            f(*device(api));
    } catch (...) {
        api->err = wmf_E_DeviceError;
    }
}

// Nothing to do on opening or closing the device, because playWmf owns the painter and the image.
// Flood fills are not drawn.
void ipaNothing(wmfAPI*) {}
void ipaFlood(wmfAPI*, wmfFlood_t*) {}
void ipaUserData(wmfAPI*, wmfUserData_t*) {}

void ipaPixel(wmfAPI* api, wmfDrawPixel_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF pt;
        if (!dev.map(d->pt, &pt))
            return;
        // In a picture shrunk to a quarter, a pixel would be 0.25 wide and could fall between the
        // sample points, so it is kept at one whole pixel.
        const double w = std::max(1.0, dev.lengthX(d->pixel_width));
        const double h = std::max(1.0, dev.lengthY(d->pixel_height));
        dev.painter->fillRect(QRectF(pt, QSizeF(w, h)), toColor(d->color));
    });
}

enum class ArcKind { Arc, Chord, Pie, Ellipse };

void drawArc(wmfAPI* api, wmfDrawArc_t* d, ArcKind kind) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF tl, br;
        if (!dev.map(d->TL, &tl) || !dev.map(d->BR, &br))
            return;
        // Mirrored extents can swap the corners, and Qt needs them in order. A box without area is
        // skipped.
        const QRectF rect = QRectF(tl, br).normalized();
        if (rect.isEmpty())
            return;
        QPainterPath path;
        if (kind == ArcKind::Ellipse) {
            path.addEllipse(rect);
            drawShape(api, d->dc, path, true, true);
            return;
        }
        // start and end come relative to the centre, in device units.
        auto angle = [&](const wmfD_Coord& c) {
            // Only the scale is applied and not the origin, since these are distances from the
            // centre.
            const double x = double(c.x) * dev.scaleX, y = double(c.y) * dev.scaleY;
            if (!std::isfinite(x) || !std::isfinite(y) || (x == 0 && y == 0))
                return 0.0;
            // y grows downwards on the canvas while Qt's angles run counter-clockwise, hence the
            // minus: a point straight above the centre, (0, -10), gives 90 degrees.
            return std::atan2(-y, x) * 180.0 / M_PI;
        };
        const double start = angle(d->start);
        double sweep = angle(d->end) - start;
        // Windows draws counter-clockwise from start to end; equal points
        // make a whole ellipse.
        while (sweep <= 0)
            sweep += 360;
        // A pie starts at the centre, so closing it adds both radii; a chord closes straight
        // across; a plain arc stays open and is not filled.
        if (kind == ArcKind::Pie) {
            path.moveTo(rect.center());
            path.arcTo(rect, start, sweep);
            path.closeSubpath();
        } else {
            path.arcMoveTo(rect, start);
            path.arcTo(rect, start, sweep);
            if (kind == ArcKind::Chord)
                path.closeSubpath();
        }
        drawShape(api, d->dc, path, kind != ArcKind::Arc, true);
    });
}

void ipaPie(wmfAPI* api, wmfDrawArc_t* d) {
    drawArc(api, d, ArcKind::Pie);
}
void ipaChord(wmfAPI* api, wmfDrawArc_t* d) {
    drawArc(api, d, ArcKind::Chord);
}
void ipaArc(wmfAPI* api, wmfDrawArc_t* d) {
    drawArc(api, d, ArcKind::Arc);
}
void ipaEllipse(wmfAPI* api, wmfDrawArc_t* d) {
    drawArc(api, d, ArcKind::Ellipse);
}

void ipaLine(wmfAPI* api, wmfDrawLine_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF a, b;
        if (!dev.map(d->from, &a) || !dev.map(d->to, &b))
            return;
        QPainterPath path(a);
        path.lineTo(b);
        drawShape(api, d->dc, path, false, true);
    });
}

// One point that cannot be mapped refuses the whole figure and leaves `path` half built, so the
// callers do not draw it after a false result.
bool polygonPath(const WmfDevice& dev, const wmfD_Coord* pts, unsigned count, QPainterPath& path) {
    if (!pts || count == 0)
        return false;
    for (unsigned i = 0; i < count; ++i) {
        QPointF pt;
        if (!dev.map(pts[i], &pt))
            return false;
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    return true;
}

void ipaPolyline(wmfAPI* api, wmfPolyLine_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPainterPath path;
        if (polygonPath(dev, d->pt, d->count, path))
            drawShape(api, d->dc, path, false, true);
    });
}

Qt::FillRule fillRule(const wmfDC* dc) {
    return dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
}

void ipaPolygon(wmfAPI* api, wmfPolyLine_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPainterPath path;
        if (!polygonPath(dev, d->pt, d->count, path))
            return;
        path.closeSubpath();
        path.setFillRule(fillRule(d->dc));
        drawShape(api, d->dc, path, true, true);
    });
}

void ipaPolyPolygon(wmfAPI* api, wmfPolyPoly_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        if (!d->pt || !d->count)
            return;
        QPainterPath path;
        path.setFillRule(fillRule(d->dc));
        // All polygons go into one path so that the fill rule works across them: with the
        // alternate rule, a square inside a square leaves a hole. A polygon that cannot be mapped
        // is skipped and the others are still drawn.
        for (unsigned i = 0; i < d->npoly; ++i) {
            QPainterPath sub;
            if (!polygonPath(dev, d->pt[i], d->count[i], sub))
                continue;
            sub.closeSubpath();
            path.addPath(sub);
        }
        drawShape(api, d->dc, path, true, true);
    });
}

void ipaRectangle(wmfAPI* api, wmfDrawRectangle_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF tl, br;
        if (!dev.map(d->TL, &tl) || !dev.map(d->BR, &br))
            return;
        const QRectF rect = QRectF(tl, br).normalized();
        QPainterPath path;
        // width and height are the axes of the corner ellipses.
        const double rx = dev.lengthX(d->width) / 2, ry = dev.lengthY(d->height) / 2;
        // Half an axis is the radius, and it may not pass half the side: a corner axis of 40 on a
        // rectangle 30 wide gives 15, not 20. Zero in either direction means square corners.
        if (rx > 0 && ry > 0)
            path.addRoundedRect(rect, std::min(rx, rect.width() / 2),
                                std::min(ry, rect.height() / 2));
        else
            path.addRect(rect);
        drawShape(api, d->dc, path, true, true);
    });
}

void ipaRop(wmfAPI* api, wmfROP_Draw_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF tl, br;
        if (!dev.map(d->TL, &tl) || !dev.map(d->BR, &br))
            return;
        const QRectF rect = QRectF(tl, br).normalized();
        QPainter& p = *dev.painter;
        p.save();
        applyBackground(p, d->dc);
        switch (d->ROP) {
        case BLACKNESS:
            p.fillRect(rect, Qt::black);
            break;
        case WHITENESS:
            p.fillRect(rect, Qt::white);
            break;
        // This mode ignores the source colour, so the white here only gives fillRect something to
        // paint with.
        case DSTINVERT:
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            p.fillRect(rect, Qt::white);
            break;
        case PATINVERT:
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(rect, makeBrush(dev, d->dc->brush));
            break;
        // Operations not listed above paint the brush as it is.
        default:
            p.fillRect(rect, makeBrush(dev, d->dc->brush));
            break;
        }
        p.restore();
    });
}

void ipaBmpRead(wmfAPI* api, wmfBMP_Read_t* r) {
    // The empty result is set before anything can fail. A bitmap that is refused thus has null
    // data, which ipaBmpDraw skips, and the rest of the picture is still played.
    r->bmp.width = 0;
    r->bmp.height = 0;
    r->bmp.data = nullptr;
    guarded(api, [&](WmfDevice& dev) {
        if (!r->buffer || r->length <= 0)
            return;
        QImage image = decodeDib(
            QByteArrayView(reinterpret_cast<const char*>(r->buffer), r->length), dev.pixelBudget);
        if (image.isNull())
            return;
        // The list takes ownership first, and libwmf then gets the plain pointer, which is valid
        // until ipaBmpFree or until the WmfDevice goes.
        dev.bitmaps.push_back(std::make_unique<QImage>(std::move(image)));
        QImage* stored = dev.bitmaps.back().get();
        r->bmp.width = static_cast<unsigned short>(stored->width());
        r->bmp.height = static_cast<unsigned short>(stored->height());
        r->bmp.data = stored;
    });
}

// Needs no painter, so unlike the drawing callbacks it also works outside wmf_play. A pointer that
// is not in the list erases nothing.
void ipaBmpFree(wmfAPI* api, wmfBMP* bmp) {
    // Only pictures handed out here are released; libwmf may still hold the
    // pointer, so every use looks it up first.
    if (WmfDevice* dev = device(api)) {
        auto& list = dev->bitmaps;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& b) { return b.get() == bmp->data; }),
                   list.end());
    }
    bmp->data = nullptr;
}

void ipaBmpDraw(wmfAPI* api, wmfBMP_Draw_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        const QImage* image = dev.bitmap(d->bmp.data);
        QPointF tl;
        if (!image || !dev.map(d->pt, &tl))
            return;
        // The crop is cut to the image: with 100 columns, a crop of 50 from column 80 keeps 20,
        // and one that starts past the edge keeps none and is skipped. Vertically, 30 rows at
        // offset 10 of a 100-row image become source rows 60 to 89 from the top.
        const int cx = std::min<int>(d->crop.x, image->width());
        const int cw = std::min<int>(d->crop.w, image->width() - cx);
        const int cy = std::min<int>(d->crop.y, image->height());
        const int ch = std::min<int>(d->crop.h, image->height() - cy);
        if (cw <= 0 || ch <= 0)
            return;
        // The source rectangle counts rows from the bottom, as DIBs do.
        const QRectF source(cx, image->height() - cy - ch, cw, ch);
        // Sized from the cropped width and height, not the requested ones, so a crop cut at the
        // edge keeps its scale instead of being stretched.
        const QRectF target(
            tl, QSizeF(dev.lengthX(cw * d->pixel_width), dev.lengthY(ch * d->pixel_height)));
        QPainter& p = *dev.painter;
        p.save();
        switch (d->type) {
        case SRCAND:
            p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            break;
        case SRCPAINT:
            p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            break;
        case SRCINVERT:
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        case NOTSRCCOPY:
            p.setCompositionMode(QPainter::RasterOp_NotSource);
            break;
        default:
            break;
        }
        p.drawImage(target, *image, source);
        p.restore();
    });
}

// The text codec for a LOGFONT character set.
QString decodeText(const char* s, unsigned charset) {
    // Character sets not listed below are read as Western text.
    const char* name = "windows-1252";
    switch (charset) {
    case 128:
        name = "Shift_JIS";
        break;
    case 129:
        name = "EUC-KR";
        break;
    case 134:
        name = "GBK";
        break;
    case 136:
        name = "Big5";
        break;
    case 161:
        name = "windows-1253";
        break;
    case 162:
        name = "windows-1254";
        break;
    case 177:
        name = "windows-1255";
        break;
    case 178:
        name = "windows-1256";
        break;
    case 186:
        name = "windows-1257";
        break;
    case 204:
        name = "windows-1251";
        break;
    case 222:
        name = "windows-874";
        break;
    case 238:
        name = "windows-1250";
        break;
    default:
        break;
    }
    // Qt may lack a codec for some of these names, depending on how it was built. The bytes are
    // then read as Latin-1, which keeps ASCII right.
    QStringDecoder decoder(name);
    if (!decoder.isValid())
        return QString::fromLatin1(s);
    return decoder.decode(QByteArrayView(s));
}

void ipaText(wmfAPI* api, wmfDrawText_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        const wmfDC* dc = d->dc;
        QPointF pt;
        if (!dev.text || !d->str || !dc->font || !dev.map(d->pt, &pt))
            return;
        const wmfFont* font = dc->font;
        const double size = dev.lengthY(d->font_height);
        // Text under a pixel high or taller than the coordinate limit is left out whole, together
        // with its opaque box.
        if (size < 1 || size > dev.limit)
            return;
        QPainter& p = *dev.painter;
        p.save();
        // The clip box and opaque box of EXTTEXTOUT.
        QPointF tl, br;
        if ((d->flags & (ETO_OPAQUE | ETO_CLIPPED)) && dev.map(d->TL, &tl) && dev.map(d->BR, &br)) {
            const QRectF box = QRectF(tl, br).normalized();
            if (d->flags & ETO_OPAQUE)
                p.fillRect(box, toColor(dc->bgcolor));
            if (d->flags & ETO_CLIPPED)
                p.setClipRect(box, Qt::IntersectClip);
        }
        QStringList families;
        // The face libwmf mapped the font to first, then the file's own name.
        if (const FT_Face face = WMF_FONT_FTFACE(font); face && face->family_name)
            families << QString::fromLatin1(face->family_name);
        if (font->lfFaceName && *font->lfFaceName)
            families << decodeText(font->lfFaceName, font->lfCharSet);
        QFont qfont;
        if (!families.isEmpty())
            qfont.setFamilies(families);
        qfont.setPixelSize(int(std::lround(size)));
        // A weight of 0 means the file leaves it open and is taken as 400, normal. The clamp keeps
        // other values in the range 1 to 1000 that QFont accepts.
        qfont.setWeight(
            QFont::Weight(std::clamp<int>(font->lfWeight ? font->lfWeight : 400, 1, 1000)));
        qfont.setItalic(font->lfItalic);
        qfont.setUnderline(font->lfUnderline);
        qfont.setStrikeOut(font->lfStrikeOut);
        p.setFont(qfont);
        p.setPen(toColor(dc->textcolor));
        applyBackground(p, dc);
        // The origin moves to the text's reference point first, so that the rotation below turns
        // the text about that point and not about the canvas corner.
        p.translate(pt);
        // The escapement is in tenths of a degree counter-clockwise, while QPainter turns
        // clockwise: 900 becomes rotate(-90), text that runs upwards.
        if (font->lfEscapement)
            p.rotate(-font->lfEscapement / 10.0);
        p.drawText(QPointF(0, 0), decodeText(d->str, font->lfCharSet));
        p.restore();
    });
}

// The region's rectangles in pixels, with their corners in order. Those that cannot be mapped are
// left out, and missing arrays give an empty list.
QList<QRectF> regionRects(const WmfDevice& dev, const wmfPolyRectangle_t* r) {
    QList<QRectF> rects;
    if (!r->TL || !r->BR)
        return rects;
    for (unsigned i = 0; i < r->count; ++i) {
        QPointF tl, br;
        if (dev.map(r->TL[i], &tl) && dev.map(r->BR[i], &br))
            rects.append(QRectF(tl, br).normalized());
    }
    return rects;
}

void ipaRegionPaint(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        QPainterPath path;
        for (const QRectF& rect : regionRects(dev, r))
            path.addRect(rect);
        drawShape(api, r->dc, path, true, false);
    });
}

void ipaRegionFrame(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        const double w = std::max(1.0, dev.lengthX(r->width));
        const double h = std::max(1.0, dev.lengthY(r->height));
        QPainterPath path;
        // The four strips of a frame overlap at the corners. The winding rule fills them there
        // too, where the default odd-even rule would leave the corners empty.
        path.setFillRule(Qt::WindingFill);
        for (const QRectF& rect : regionRects(dev, r)) {
            path.addRect(QRectF(rect.left(), rect.top(), rect.width(), h));
            path.addRect(QRectF(rect.left(), rect.bottom() - h, rect.width(), h));
            path.addRect(QRectF(rect.left(), rect.top(), w, rect.height()));
            path.addRect(QRectF(rect.right() - w, rect.top(), w, rect.height()));
        }
        drawShape(api, r->dc, path, true, false);
    });
}

void ipaRegionClip(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        // No rectangles means no clip region is set, so drawing is open to the whole canvas again.
        if (r->count == 0) {
            dev.painter->setClipping(false);
            return;
        }
        // The rectangles are joined into one region, each grown outwards to whole pixels, so one
        // from 10.2 to 20.5 covers 10 to 21 and no partly covered edge is lost.
        QRegion region;
        for (const QRectF& rect : regionRects(dev, r))
            region += rect.toAlignedRect();
        dev.painter->setClipRegion(region);
    });
}

// libwmf calls this from wmf_api_create, before playWmf has set device_data, so it may only fill
// in the table and must not touch the WmfDevice.
void ipaSetup(wmfAPI* api) {
    auto* fr = static_cast<wmfFunctionReference*>(api->function_reference);
    fr->device_open = ipaNothing;
    fr->device_close = ipaNothing;
    fr->device_begin = ipaNothing;
    fr->device_end = ipaNothing;
    fr->flood_interior = ipaFlood;
    fr->flood_exterior = ipaFlood;
    fr->draw_pixel = ipaPixel;
    fr->draw_pie = ipaPie;
    fr->draw_chord = ipaChord;
    fr->draw_arc = ipaArc;
    fr->draw_ellipse = ipaEllipse;
    fr->draw_line = ipaLine;
    fr->poly_line = ipaPolyline;
    fr->draw_polygon = ipaPolygon;
    fr->draw_polypolygon = ipaPolyPolygon;
    fr->draw_rectangle = ipaRectangle;
    fr->rop_draw = ipaRop;
    fr->bmp_draw = ipaBmpDraw;
    fr->bmp_read = ipaBmpRead;
    fr->bmp_free = ipaBmpFree;
    fr->draw_text = ipaText;
    fr->udata_init = ipaUserData;
    fr->udata_copy = ipaUserData;
    fr->udata_set = ipaUserData;
    fr->udata_free = ipaUserData;
    fr->region_frame = ipaRegionFrame;
    fr->region_paint = ipaRegionPaint;
    fr->region_clip = ipaRegionClip;
}

// libwmf's font mapper fails the whole picture when it finds no font file at
// all; a picture without its fonts is still worth showing.
void mapFont(wmfAPI* api, wmfFont* font) {
    // Only an error raised by this very call is taken back, and only when the font has no face. An
    // earlier error stays and still ends the picture.
    const wmf_error_t before = api->err;
    wmf_ipa_font_map(api, font);
    if (before == wmf_E_None && api->err == wmf_E_BadFile && font && font->user_data &&
        !WMF_FONT_FTFACE(font))
        api->err = wmf_E_None;
}

// Fonts that mapFont let through without a face cannot be measured, so their width is estimated: a
// string of ten characters counts as 5 ems.
float stringWidth(wmfAPI* api, wmfFont* font, char* str) {
    if (!font || !str)
        return 0;
    if (WMF_FONT_FTFACE(font))
        return wmf_ipa_font_stringwidth(api, font, str);
    return 0.5f * float(std::strlen(str)); // an average advance, in ems
}

// A non-zero result asks libwmf to stop. wmf_play then returns wmf_E_UserExit, which playWmf
// reports as taking too long.
int status(void* context, float) {
    return static_cast<WmfDevice*>(context)->deadline.hasExpired() ? 1 : 0;
}

// One lock for all uses of libwmf in the process, created on first use, which C++ makes
// thread-safe.
std::mutex& wmfMutex() {
    static std::mutex m;
    return m;
}

// Owns one libwmf instance.
struct WmfApi {
    wmfAPI* api = nullptr;
    ~WmfApi() {
        if (api)
            wmf_api_destroy(api);
    }
};

bool playWmf(const WmfPlan& plan, QImage& out, QString* error) {
    std::lock_guard lock(wmfMutex());
    WmfDevice dev; // outlives the libwmf instance that points at it
    WmfApi holder;
    wmfAPI_Options options{};
    options.function = ipaSetup;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&holder.api, flags, &options) != wmf_E_None || !holder.api) {
        // Cleared so that the holder's destructor does not destroy an instance that was not
        // created successfully.
        holder.api = nullptr;
        fail(error, QStringLiteral("libwmf could not start"));
        return false;
    }
    wmfAPI* api = holder.api;
    // Replaces two of libwmf's font hooks. They belong together: mapFont lets fonts without a face
    // pass, and stringWidth must then cope with them.
    if (auto* fonts = static_cast<wmfFontData*>(api->font_data)) {
        fonts->map = mapFont;
        fonts->stringwidth = stringWidth;
    }
    QByteArray stream = plan.stream; // libwmf takes a non-const buffer
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(stream.data()), long(stream.size())) !=
        wmf_E_None) {
        fail(error, QStringLiteral("libwmf could not open the metafile"));
        return false;
    }
    // Scan and play together get this much time. It starts after the lock is held, so waiting for
    // another metafile does not count.
    dev.deadline = QDeadlineTimer(kDeadlineMs);
    dev.text = haveGuiApplication();
    api->device_data = &dev;
    wmf_status_function(api, &dev, status);

    wmfD_Rect box{};
    // Works out the box that the drawing covers, which wmf_play needs as well. The painter is
    // still null here, so nothing is painted.
    if (wmf_scan(api, 0, &box) != wmf_E_None) {
        fail(error, QStringLiteral("libwmf could not read the metafile"));
        return false;
    }
    int w = plan.width, h = plan.height;
    if (w == 0) {
        // No frame in the file: what it draws is the picture, a unit a pixel.
        const double bw = double(box.BR.x) - box.TL.x, bh = double(box.BR.y) - box.TL.y;
        if (!std::isfinite(bw) || !std::isfinite(bh) || bw <= 0 || bh <= 0) {
            fail(error, QStringLiteral("the metafile draws nothing"));
            return false;
        }
        // A box of 8192 x 4096 gives a factor of 0.5 and 4096 x 2048 pixels. Parts of a pixel
        // round up, and the small subtraction keeps floating-point noise, such as 4096.0000001,
        // from adding a pixel.
        const double shrink = std::min(1.0, kMaxGuessedSide / std::max(bw, bh));
        w = int(std::max(1.0, std::ceil(bw * shrink - 1e-6)));
        h = int(std::max(1.0, std::ceil(bh * shrink - 1e-6)));
        // Moves the top left corner of the scanned box to pixel 0, 0 and applies the same shrink
        // to the coordinates as to the size.
        dev.originX = box.TL.x;
        dev.originY = box.TL.y;
        dev.scaleX = dev.scaleY = shrink;
    }
    // Sizes guessed from a window or from the scan have not been checked yet; for a placeable file
    // this repeats planWmf's check.
    if (!sizeAcceptable(w, h, error))
        return false;
    QImage image = whiteCanvas(w, h);
    if (image.isNull()) {
        fail(error, QStringLiteral("out of memory for a %1 x %2 picture").arg(w).arg(h));
        return false;
    }
    dev.width = w;
    dev.height = h;
    // 800 x 600 gives 7424 pixels either way: far enough off the canvas that lines leaving it keep
    // nearly their direction, and small enough for the raster engine. It has to be set before
    // wmf_play, as map() clamps to it.
    dev.limit = 8.0 * std::max(w, h) + 1024;
    {
        // The painter lives in its own block because it must be finished before the image is moved
        // out.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        dev.painter = &painter;
        const wmf_error_t played = wmf_play(api, 0, &box);
        // Cleared before the painter goes, so that a callback made later, such as when the
        // instance is destroyed, finds none and does nothing.
        dev.painter = nullptr;
        if (played != wmf_E_None) {
            fail(error, played == wmf_E_UserExit
                            ? QStringLiteral("the metafile took too long to draw")
                            : QStringLiteral("libwmf could not play the metafile"));
            return false;
        }
    }
    // `out` is written only here, so it is left as it was when anything before this fails.
    out = std::move(image);
    return true;
}

// ---------------------------------------------------------------------------
// EMF: records are checked against their structures, those libemf2svg
// handles badly are left out, and the rest goes through it to SVG.

namespace emfrec {
// Record types as they stand in the first four bytes of a record. planEmf handles the header and
// the end record itself; of the others, only those with a case in emfRecordValid reach the
// converter.
enum : quint32 {
    Header = 1,
    PolyBezier = 2,
    Polygon = 3,
    Polyline = 4,
    PolyBezierTo = 5,
    PolylineTo = 6,
    PolyPolyline = 7,
    PolyPolygon = 8,
    SetWindowExtEx = 9,
    SetWindowOrgEx = 10,
    SetViewportExtEx = 11,
    SetViewportOrgEx = 12,
    SetBrushOrgEx = 13,
    Eof = 14,
    SetPixelV = 15,
    SetMapperFlags = 16,
    SetMapMode = 17,
    SetBkMode = 18,
    SetPolyFillMode = 19,
    SetRop2 = 20,
    SetStretchBltMode = 21,
    SetTextAlign = 22,
    SetTextColor = 24,
    SetBkColor = 25,
    OffsetClipRgn = 26,
    MoveToEx = 27,
    SetMetaRgn = 28,
    ExcludeClipRect = 29,
    IntersectClipRect = 30,
    ScaleViewportExtEx = 31,
    ScaleWindowExtEx = 32,
    SaveDc = 33,
    RestoreDc = 34,
    SetWorldTransform = 35,
    ModifyWorldTransform = 36,
    SelectObject = 37,
    CreatePen = 38,
    CreateBrushIndirect = 39,
    DeleteObject = 40,
    AngleArc = 41,
    Ellipse = 42,
    Rectangle = 43,
    RoundRect = 44,
    Arc = 45,
    Chord = 46,
    Pie = 47,
    LineTo = 54,
    ArcTo = 55,
    SetArcDirection = 57,
    SetMiterLimit = 58,
    BeginPath = 59,
    EndPath = 60,
    CloseFigure = 61,
    FillPath = 62,
    StrokeAndFillPath = 63,
    StrokePath = 64,
    FlattenPath = 65,
    WidenPath = 66,
    SelectClipPath = 67,
    AbortPath = 68,
    FillRgn = 71,
    FrameRgn = 72,
    InvertRgn = 73,
    PaintRgn = 74,
    ExtSelectClipRgn = 75,
    BitBlt = 76,
    StretchBlt = 77,
    SetDiBitsToDevice = 80,
    StretchDiBits = 81,
    ExtCreateFontIndirectW = 82,
    ExtTextOutA = 83,
    ExtTextOutW = 84,
    PolyBezier16 = 85,
    Polygon16 = 86,
    Polyline16 = 87,
    PolyBezierTo16 = 88,
    PolylineTo16 = 89,
    PolyPolyline16 = 90,
    PolyPolygon16 = 91,
    CreateMonoBrush = 93,
    CreateDibPatternBrushPt = 94,
    ExtCreatePen = 95,
    SetIcmMode = 98,
    SetLayout = 115,
};
} // namespace emfrec

// A packed DIB inside a record: offsets and sizes from the record start.
bool emfBitmapValid(const uchar* r, quint32 size, quint32 offBmi, quint32 cbBmi, quint32 offBits,
                    quint32 cbBits, bool allowEmpty) {
    // A header size of 0 means the record has no bitmap. That is fine for operations that need no
    // source and for pens, but not for records that exist to draw or load one.
    if (cbBmi == 0)
        return allowEmpty;
    // The sums are made in 64 bits because an offset near 4 GB plus a size would wrap round in 32
    // bits and seem to fit.
    if (quint64(offBmi) + cbBmi > size || quint64(offBits) + cbBits > size || cbBmi < 40)
        return false;
    const uchar* h = r + offBmi;
    const quint32 headerSize = rd32(h);
    const qint64 width = rds32(h + 4);
    qint64 height = rds32(h + 8);
    const quint32 planes = rd16(h + 12), bitCount = rd16(h + 14), compression = rd32(h + 16);
    const quint32 used = rd32(h + 32);
    height = height < 0 ? -height : height;
    if (headerSize < 40 || headerSize > cbBmi || planes != 1 || width <= 0 || height <= 0 ||
        width > 65535 || height > 65535 || !imageFitsLimit(width, height, 32))
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return false;
    // Uncompressed and bit-field pictures only: their size is checkable.
    if (compression != 0 && !(compression == 3 && (bitCount == 16 || bitCount == 32)))
        return false;
    // As in decodeDib, 0 means a full table up to 8 bits a pixel. Here a table longer than the
    // depth allows refuses the record instead of being cut down. The depth was checked above, so
    // the shift is in range.
    const quint64 colours = bitCount <= 8 ? (used ? used : 1u << bitCount) : used;
    if (colours > (bitCount <= 8 ? (1u << bitCount) : 256u))
        return false;
    const quint64 masks = compression == 3 && headerSize == 40 ? 12 : 0;
    if (headerSize + masks + colours * 4 > cbBmi)
        return false;
    // Rows are padded to four bytes: 10 pixels of 1 bit take 4 bytes, so 20 rows need 80. The
    // stated size of the pixel data must cover them all.
    const quint64 stride = (quint64(width) * bitCount + 31) / 32 * 4;
    return stride * quint64(height) <= cbBits;
}

// Region data is a 32-byte header and 16 bytes a rectangle, so three rectangles need 80 bytes. The
// product is made in 64 bits, as the count comes straight from the file.
bool emfRegionValid(const uchar* r, quint32 size, quint32 at, quint32 cbRgnData) {
    if (cbRgnData < 32 || quint64(at) + cbRgnData > size)
        return false;
    const uchar* h = r + at;
    const quint32 headerSize = rd32(h), count = rd32(h + 8);
    return headerSize == 32 && quint64(count) * 16 + 32 <= cbRgnData;
}

struct EmfPlan {
    QByteArray stream;
    int width = 0;
    int height = 0;
};

// Whether record `r` of `size` bytes holds everything its type promises.
// `handles` is the object table size from the header.
bool emfRecordValid(quint32 type, const uchar* r, quint32 size, quint32 handles) {
    using namespace emfrec;
    // No bounds check here. Each use has to come after a test that `size` covers the field, which
    // is why the size stands first in the conditions below.
    auto u32 = [r](quint32 at) { return rd32(r + at); };
    // The high bit marks a stock object, which can be selected or drawn with but not created or
    // deleted. Otherwise the index must lie inside the table, and 0 is not an object: with 4
    // handles, 1 to 3 are valid.
    auto objectIndex = [&](quint32 at, bool stockAllowed) {
        const quint32 i = u32(at);
        if (i & 0x80000000u)
            return stockAllowed && (i & 0x7fffffffu) <= 0x13;
        return i > 0 && i < handles;
    };
    // `head` is the fixed part, which includes the count. Four points need 28 + 4 * 8 = 60 bytes
    // with 32-bit coordinates and 44 with 16-bit ones. A figure without points is refused.
    auto points = [&](quint32 head, quint32 countAt, quint32 pointSize) {
        return size >= head && quint64(head) + quint64(u32(countAt)) * pointSize <= size &&
               u32(countAt) > 0;
    };
    // The header gives the number of polygons and the total of points, then a count for each
    // polygon. Two of 3 and 4 points in 16-bit form need 32 + 8 + 28 = 68 bytes. The counts must
    // add up to the total, since a reader that trusts them would otherwise run past the points.
    auto polyPoly = [&](quint32 pointSize) {
        if (size < 32)
            return false;
        const quint64 polys = u32(24), total = u32(28);
        if (polys == 0 || 32 + polys * 4 + total * pointSize > size)
            return false;
        quint64 sum = 0;
        for (quint64 i = 0; i < polys; ++i)
            sum += u32(32 + quint32(i) * 4);
        return sum == total;
    };
    switch (type) {
    case PolyBezier:
    case Polygon:
    case Polyline:
    case PolyBezierTo:
    case PolylineTo:
        return points(28, 24, 8);
    case PolyBezier16:
    case Polygon16:
    case Polyline16:
    case PolyBezierTo16:
    case PolylineTo16:
        return points(28, 24, 4);
    case PolyPolyline:
    case PolyPolygon:
        return polyPoly(8);
    case PolyPolyline16:
    case PolyPolygon16:
        return polyPoly(4);
    // Sizes include the eight bytes of type and length, so a record with two 32-bit values needs
    // 16.
    case SetWindowExtEx:
    case SetWindowOrgEx:
    case SetViewportExtEx:
    case SetViewportOrgEx:
    case SetBrushOrgEx:
    case OffsetClipRgn:
    case MoveToEx:
    case LineTo:
        return size >= 16;
    case SetPixelV:
        return size >= 20;
    case SetMapperFlags:
    case SetMapMode:
    case SetBkMode:
    case SetPolyFillMode:
    case SetRop2:
    case SetStretchBltMode:
    case SetTextAlign:
    case SetTextColor:
    case SetBkColor:
    case RestoreDc:
    case SetArcDirection:
    case SetMiterLimit:
    case SetIcmMode:
    case SetLayout:
        return size >= 12;
    case SetMetaRgn:
    case SaveDc:
    case BeginPath:
    case EndPath:
    case CloseFigure:
    case FlattenPath:
    case WidenPath:
    case AbortPath:
        return size >= 8;
    case ExcludeClipRect:
    case IntersectClipRect:
    case Ellipse:
    case Rectangle:
    case FillPath:
    case StrokeAndFillPath:
    case StrokePath:
        return size >= 24;
    // The values at 12 and 20 are the divisors of the two scales, so neither may be zero.
    case ScaleViewportExtEx:
    case ScaleWindowExtEx:
        return size >= 24 && u32(12) != 0 && u32(20) != 0;
    case SetWorldTransform:
        return size >= 32;
    case ModifyWorldTransform:
        return size >= 36;
    case SelectClipPath:
        return size >= 12;
    case SelectObject:
        return size >= 12 && objectIndex(8, true);
    case DeleteObject:
        return size >= 12 && objectIndex(8, false);
    case CreatePen:
        return size >= 28 && objectIndex(8, false);
    case CreateBrushIndirect:
        return size >= 24 && objectIndex(8, false);
    case AngleArc:
        return size >= 28;
    case RoundRect:
        return size >= 32;
    case Arc:
    case Chord:
    case Pie:
    case ArcTo:
        return size >= 40;
    case FillRgn:
        return size >= 32 && objectIndex(28, true) && emfRegionValid(r, size, 32, u32(24));
    case FrameRgn:
        return size >= 40 && objectIndex(28, true) && emfRegionValid(r, size, 40, u32(24));
    case InvertRgn:
    case PaintRgn:
        return size >= 28 && emfRegionValid(r, size, 28, u32(24));
    // A record without region data is valid only with mode 5, RGN_COPY, which resets the clip. The
    // other modes combine with a region and so need one.
    case ExtSelectClipRgn:
        return size >= 16 && (u32(8) == 0 ? u32(12) == 5 : emfRegionValid(r, size, 16, u32(8)));
    case BitBlt:
        return size >= 100 && emfBitmapValid(r, size, u32(84), u32(88), u32(92), u32(96), true);
    case StretchBlt:
        return size >= 108 && emfBitmapValid(r, size, u32(84), u32(88), u32(92), u32(96), true);
    case SetDiBitsToDevice:
        return size >= 76 && emfBitmapValid(r, size, u32(48), u32(52), u32(56), u32(60), false);
    case StretchDiBits:
        return size >= 80 && emfBitmapValid(r, size, u32(48), u32(52), u32(56), u32(60), false);
    case ExtCreateFontIndirectW:
        return size >= 104 && objectIndex(8, false);
    case ExtTextOutA:
    case ExtTextOutW: {
        if (size < 76)
            return false;
        // The string must lie inside the record with two bytes a character in the wide form and
        // one in the other. The spacing array takes four bytes a character, and an offset of 0
        // means there is none.
        const quint64 chars = u32(44), offString = u32(48), offDx = u32(72);
        const quint64 charSize = type == ExtTextOutW ? 2 : 1;
        if (chars > 65535 || offString + chars * charSize > size)
            return false;
        return offDx == 0 || offDx + chars * 4 <= size;
    }
    case CreateMonoBrush:
    case CreateDibPatternBrushPt:
        return size >= 32 && objectIndex(8, false) &&
               emfBitmapValid(r, size, u32(16), u32(20), u32(24), u32(28), false);
    case ExtCreatePen: {
        if (size < 52 || !objectIndex(8, false))
            return false;
        // The dash lengths behind the fixed part, four bytes each. The pen may carry a pattern
        // bitmap, but need not.
        const quint64 entries = u32(48);
        return 52 + entries * 4 <= size &&
               emfBitmapValid(r, size, u32(12), u32(16), u32(20), u32(24), true);
    }
    default:
        return false; // not drawn by libemf2svg, or not safely
    }
}

std::optional<EmfPlan> planEmf(QByteArrayView data, QString* error) {
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    if (n < 88 || rd32(p) != emfrec::Header || rd32(p + 40) != 0x464D4520u) {
        fail(error, QStringLiteral("not an EMF: the header is missing"));
        return std::nullopt;
    }
    const quint32 headerSize = rd32(p + 4);
    if (headerSize < 88 || headerSize % 4 || qint64(headerSize) > n) {
        fail(error, QStringLiteral("not an EMF: the header is malformed"));
        return std::nullopt;
    }
    const qint64 left = rds32(p + 24), top = rds32(p + 28);
    const qint64 right = rds32(p + 32), bottom = rds32(p + 36);
    // The frame is in hundredths of a millimetre, and an inch has 2540 of them. An A4 page of
    // 21000 x 29700 becomes 794 x 1123 pixels.
    const qint64 w = *mulDiv(right - left, kDpi, 2540), h = *mulDiv(bottom - top, kDpi, 2540);
    if (!sizeAcceptable(w, h, error))
        return std::nullopt;
    // The count includes entry 0, which is not an object, so with the minimum of 1 no index is
    // valid and records that create objects are dropped.
    const quint32 handles = std::max<quint32>(rd16(p + 56), 1);

    EmfPlan plan;
    plan.width = int(w);
    plan.height = int(h);
    QByteArray& out = plan.stream;
    out.reserve(n);
    // A plain 88-byte header: no description, pixel format or OpenGL data
    // for the converter to follow.
    out.append(data.data(), 88);
    auto patch32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xff);
    };
    patch32(4, 88);
    patch32(44, 0x10000);
    // Description length, description offset and palette entries: all zero, since the data they
    // point to is not copied.
    for (qsizetype at : {60, 64, 68})
        patch32(at, 0);
    // The reference device divides by these.
    if (rds32(p + 72) <= 0 || rds32(p + 76) <= 0 || rds32(p + 80) <= 0 || rds32(p + 84) <= 0) {
        // Stands for a screen of 1920 x 1080 pixels and 508 x 286 millimetres. 508 millimetres are
        // 20 inches, so this is 96 pixels an inch, the same as kDpi.
        patch32(72, 1920);
        patch32(76, 1080);
        patch32(80, 508);
        patch32(84, 286);
    }
    quint32 count = 1;
    // Skips the header at its original length, which may be more than the 88 bytes copied.
    qsizetype pos = headerSize;
    while (n - pos >= 8) {
        const quint32 type = rd32(p + pos), size = rd32(p + pos + 4);
        if (size < 8 || size % 4 || size > quint64(n - pos))
            break; // cut short or corrupt: keep what came before
        if (type == emfrec::Eof)
            break;
        // A record that fails its check is left out and the walk goes on behind it, as its length
        // is still sound. A second header is dropped too.
        if (type != emfrec::Header && emfRecordValid(type, p + pos, size, handles)) {
            const qsizetype at = out.size();
            out.append(data.data() + pos, size);
            // The face name fills its 32 characters without an end; the
            // converter reads it as a string.
            if (type == emfrec::ExtCreateFontIndirectW) {
                // The name starts at byte 40 and has 32 characters of two bytes, so the last one
                // is at 102 and 103. The check for at least 104 bytes has already passed.
                out[at + 102] = 0;
                out[at + 103] = 0;
            }
            ++count;
        }
        pos += size;
    }
    // A clean end record without palette.
    put32(out, emfrec::Eof);
    // 20 bytes: type, size, no palette entries, the offset where they would begin, and the size
    // once more.
    put32(out, 20);
    put32(out, 0);
    put32(out, 16);
    put32(out, 20);
    ++count;
    // The total size in bytes and the number of records, with the header and the end record
    // counted, are known only after the last record is written.
    patch32(48, quint32(out.size()));
    patch32(52, count);
    return plan;
}

std::mutex& emfMutex() {
    static std::mutex m;
    return m;
}

// The converter allocates its result with malloc, so it has to go back through free and not
// delete.
struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

bool playEmf(const EmfPlan& plan, QImage& out, QString* error) {
    QByteArray svg;
    {
        // The lock covers the conversion alone. The text is copied out before the block ends, so
        // parsing and drawing the SVG run without holding up other threads.
        std::lock_guard lock(emfMutex());
        QByteArray stream = plan.stream; // the converter takes a non-const buffer
        generatorOptions options{};
        options.nameSpace = nullptr;
        options.verbose = false;
        options.emfplus = false;
        options.svgDelimiter = true;
        options.imgWidth = plan.width;
        options.imgHeight = plan.height;
        char* raw = nullptr;
        size_t length = 0;
        const int ok = emf2svg(stream.data(), size_t(stream.size()), &raw, &length, &options);
        // Takes ownership before the result is tested, so that a buffer handed back along with a
        // failure is freed as well.
        std::unique_ptr<char, MallocFree> owned(raw);
        if (!ok || !raw || length == 0) {
            fail(error, QStringLiteral("libemf2svg could not convert the metafile"));
            return false;
        }
        svg = QByteArray(raw, qsizetype(length));
    }
    // The SVG may only use pictures it carries itself.
    static const QRegularExpression externalReference(
        QStringLiteral(R"(((?:xlink:)?href\s*=\s*)(["'])(?!data:)[^"']*\2)"));
    QString text = QString::fromUtf8(svg);
    // Keeps the attribute and its quotes and empties the value: href="a.png" becomes href="",
    // while a value that starts with data: stays. The renderer thus opens no other file.
    text.replace(externalReference, QStringLiteral("\\1\\2\\2"));
    if (!haveGuiApplication()) {
        static const QRegularExpression textElement(
            QStringLiteral(R"(<text\b[^>]*(?:/>|>.*?</text>))"),
            QRegularExpression::DotMatchesEverythingOption);
        text.remove(textElement);
    }
    QSvgRenderer renderer(text.toUtf8());
    if (!renderer.isValid()) {
        fail(error, QStringLiteral("the converted metafile could not be read"));
        return false;
    }
    // The canvas has the planned size, and the SVG is drawn to fill exactly that rectangle,
    // whatever size it states itself.
    QImage image = whiteCanvas(plan.width, plan.height);
    if (image.isNull()) {
        fail(
            error,
            QStringLiteral("out of memory for a %1 x %2 picture").arg(plan.width).arg(plan.height));
        return false;
    }
    {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, plan.width, plan.height));
    }
    out = std::move(image);
    return true;
}

} // namespace

bool renderWmf(QByteArrayView data, QImage& out, QString* error) {
    // Nothing thrown leaves this function. Any exception is reported as lack of memory, and `out`
    // keeps its old value. playWmf runs only when the plan succeeded; otherwise planWmf has
    // already set `error`.
    try {
        const auto plan = planWmf(data, error);
        return plan && playWmf(*plan, out, error);
    } catch (...) {
        fail(error, QStringLiteral("out of memory"));
        return false;
    }
}

bool renderEmf(QByteArrayView data, QImage& out, QString* error) {
    // The same contract as renderWmf: false with `error` set when it is given, and `out` changed
    // only on success.
    try {
        const auto plan = planEmf(data, error);
        return plan && playEmf(*plan, out, error);
    } catch (...) {
        fail(error, QStringLiteral("out of memory"));
        return false;
    }
}
