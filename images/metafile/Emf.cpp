/*
 * Turns an EMF into a picture in two steps. planEmf checks the header, works out the size and
 * writes a new, tidied stream holding the records that pass emfRecordValid; playEmf converts that
 * stream to SVG, edits the SVG text and renders it onto a white canvas. playEmf relies on the
 * lengths, offsets and counts checked during planning, so it must be given a plan that planEmf
 * made. Calls into the converter share one mutex, while the SVG work and painting run outside it.
 * Failures return no plan or false, with the reason put in `error`.
 */
#include "images/metafile/MetafilePrivate.h"

#include "platform/BmpCodec.h"
#include "platform/ImageLimits.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <emf2svg.h>

namespace vemra::metafile {

// EMF: records are checked against their structures, those libemf2svg
// handles badly are left out, and the rest goes through it to SVG.

bool emfBitmapValid(const uchar* r, quint32 size, quint32 offBmi, quint32 cbBmi, quint32 offBits,
                    quint32 cbBits, bool allowEmpty) {
    // No bitmap header at all is how a blit without a source picture looks; the caller says
    // whether its record may be one.
    if (cbBmi == 0)
        return allowEmpty;
    // The sums are made in 64 bits, so an offset near 2^32 cannot wrap round and pass. 40 bytes is
    // the length of a BITMAPINFOHEADER.
    if (quint64(offBmi) + cbBmi > size || quint64(offBits) + cbBits > size || cbBmi < 40)
        return false;
    const std::optional<DibHeader> h =
        readDibHeader(QByteArrayView(reinterpret_cast<const char*>(r + offBmi), cbBmi));
    // The older, shorter core header is turned down here, even when the block around it is long
    // enough.
    if (!h || h->size < 40)
        return false;
    // A negative height marks a picture stored top row first; just its magnitude matters for the
    // size.
    const qint64 width = h->width, height = std::abs(h->height);
    const int bitCount = h->bitCount;
    if (h->planes != 1 || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        !imageFitsLimit(width, height, 32))
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return false;
    // Uncompressed and bit-field pictures only: their size is checkable.
    if (h->compression != 0 && !(h->compression == 3 && (bitCount == 16 || bitCount == 32)))
        return false;
    // Up to 8 bits a pixel, a colour count of 0 means the full palette: 16 entries for 4 bits, 256
    // for 8. At higher depths a palette is optional and 0 means none.
    const quint64 colours =
        bitCount <= 8 ? (h->colorsUsed ? h->colorsUsed : 1u << bitCount) : h->colorsUsed;
    if (colours > (bitCount <= 8 ? (1u << bitCount) : 256u))
        return false;
    // A 40-byte header with bit fields is followed by three 4-byte masks; longer headers hold the
    // masks themselves.
    const quint64 masks = h->compression == 3 && h->size == 40 ? 12 : 0;
    // Header, masks and palette must fit in the header block: an 8-bit picture with a full palette
    // needs 40 + 256 * 4 = 1064 bytes.
    if (h->size + masks + colours * 4 > cbBmi)
        return false;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
    // 32 bytes. With both sides at most 65535, the product stays far within 64 bits.
    const quint64 stride = (quint64(width) * quint64(bitCount) + 31) / 32 * 4;
    return stride * quint64(height) <= cbBits;
}

// Checks region data that starts `at` bytes into the record: a 32-byte header, then 16 bytes for
// each rectangle. Two rectangles thus need cbRgnData of at least 64. The length is tested before
// the header is read.
bool emfRegionValid(const uchar* r, quint32 size, quint32 at, quint32 cbRgnData) {
    if (cbRgnData < 32 || quint64(at) + cbRgnData > size)
        return false;
    const uchar* h = r + at;
    const quint32 headerSize = qFromLittleEndian<quint32>(h),
                  count = qFromLittleEndian<quint32>(h + 8);
    return headerSize == 32 && quint64(count) * 16 + 32 <= cbRgnData;
}

// Decides whether a record is handed to the converter. `r` must have `size` readable bytes, and
// `size` must cover the 8 bytes of type and length. The lambdas read at fixed offsets without a
// bounds check, so each case has to test `size` before it reads a field; the order of the &&
// operands matters.
bool emfRecordValid(quint32 type, const uchar* r, quint32 size, quint32 handles) {
    using namespace emfrec;
    auto u32 = [r](quint32 at) { return qFromLittleEndian<quint32>(r + at); };
    // A set high bit means a stock object, numbered 0 to 0x13. Otherwise the index is a slot of
    // the file's own table, where slot 0 is reserved. Records that create or delete an object pass
    // false for `stockAllowed`, as stock objects are not theirs to change.
    auto objectIndex = [&](quint32 at, bool stockAllowed) {
        const quint32 i = u32(at);
        if (i & 0x80000000u)
            return stockAllowed && (i & 0x7fffffffu) <= 0x13;
        return i > 0 && i < handles;
    };
    // `head` is where the points start and `countAt` where their number stands. Three 16-bit
    // points need 28 + 3 * 4 = 40 bytes. An empty list is refused.
    auto points = [&](quint32 head, quint32 countAt, quint32 pointSize) {
        return size >= head && quint64(head) + quint64(u32(countAt)) * pointSize <= size &&
               u32(countAt) > 0;
    };
    // Several outlines in one record: the number of outlines, the total of points, one count per
    // outline, then the points. Outlines of 3 and 4 points in 16 bits need 32 + 2 * 4 + 7 * 4 = 68
    // bytes.
    auto polyPoly = [&](quint32 pointSize) {
        if (size < 32)
            return false;
        const quint64 polys = u32(24), total = u32(28);
        if (polys == 0 || 32 + polys * 4 + total * pointSize > size)
            return false;
        // The counts must add up to the total, or walking the points outline by outline would
        // leave the list that was just measured. The check above also keeps this loop inside the
        // record.
        quint64 sum = 0;
        for (quint64 i = 0; i < polys; ++i)
            sum += u32(32 + quint32(i) * 4);
        return sum == total;
    };
    // A list of what is let through: a record type not named here is dropped, so support for
    // another one starts with a case and its length check.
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
    case ScaleViewportExtEx:
    case ScaleWindowExtEx:
        // The fields at 12 and 20 are the denominators of the two scale factors.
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
        // The region follows the fixed fields, so its start differs by record: 32 after a brush,
        // 40 when the frame's two thicknesses come as well, 28 with neither.
        return size >= 32 && objectIndex(28, true) && emfRegionValid(r, size, 32, u32(24));
    case FrameRgn:
        return size >= 40 && objectIndex(28, true) && emfRegionValid(r, size, 40, u32(24));
    case InvertRgn:
    case PaintRgn:
        return size >= 28 && emfRegionValid(r, size, 28, u32(24));
    case ExtSelectClipRgn:
        // Without region data the one mode accepted is 5 (RGN_COPY), which resets the clip; the
        // other modes need a region to combine with.
        return size >= 16 && (u32(8) == 0 ? u32(12) == 5 : emfRegionValid(r, size, 16, u32(8)));
    case BitBlt:
        // Raster operations that merely fill need no source, so the bitmap may be absent here and
        // in StretchBlt; the two DIB records below must carry one.
        return size >= 100 && emfBitmapValid(r, size, u32(84), u32(88), u32(92), u32(96), true);
    case StretchBlt:
        return size >= 108 && emfBitmapValid(r, size, u32(84), u32(88), u32(92), u32(96), true);
    case SetDiBitsToDevice:
        return size >= 76 && emfBitmapValid(r, size, u32(48), u32(52), u32(56), u32(60), false);
    case StretchDiBits:
        return size >= 80 && emfBitmapValid(r, size, u32(48), u32(52), u32(56), u32(60), false);
    case ExtCreateFontIndirectW:
        // The length covers the font's whole 32-character face name, which ends at byte 104.
        // planEmf counts on this when it writes to bytes 102 and 103.
        return size >= 104 && objectIndex(8, false);
    case ExtTextOutA:
    case ExtTextOutW: {
        if (size < 76)
            return false;
        const quint64 chars = u32(44), offString = u32(48), offDx = u32(72);
        const quint64 charSize = type == ExtTextOutW ? 2 : 1;
        // Offsets count from the start of the record. Five wide characters take 10 bytes at
        // offString and, when offDx is not 0, 20 bytes of spacing at offDx.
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
        const quint64 entries = u32(48);
        // The dash entries follow the 52 fixed bytes, 4 bytes each; three of them make 64. The
        // pattern bitmap is optional.
        return 52 + entries * 4 <= size &&
               emfBitmapValid(r, size, u32(12), u32(16), u32(20), u32(24), true);
    }
    default:
        return false; // not drawn by libemf2svg, or not safely
    }
}

namespace {

// The converter draws every pen that CREATEPEN made a pixel wide, whatever
// its width; the same pen made by EXTCREATEPEN keeps it. So a wide pen is
// handed on as that: a geometric pen of its width, solid (Windows draws the
// dashed styles of a pen wider than a pixel solid). Pens of a pixel, and
// the null pen, go as they are.
void appendPen(QByteArray& out, const uchar* r, quint32 size) {
    const quint32 style = qFromLittleEndian<quint32>(r + 12) & 0xF;
    const qint32 width = qFromLittleEndian<qint32>(r + 16);
    constexpr quint32 kNull = 5, kGeometric = 0x10000;
    // Widths of 0 or below count as thin too and pass through unchanged.
    if (width <= 1 || style == kNull) {
        out.append(reinterpret_cast<const char*>(r), size);
        return;
    }
    // The appends follow the field order of the record: thirteen 4-byte fields, matching the
    // length of 52 written second. A field added or left out would shift all records after it.
    appendLittleEndian<quint32>(out, emfrec::ExtCreatePen);
    appendLittleEndian<quint32>(out, 52);
    appendLittleEndian<quint32>(out, qFromLittleEndian<quint32>(r + 8)); // ihPen
    for (int i = 0; i < 4; ++i)
        appendLittleEndian<quint32>(out, 0); // no pattern bitmap
    // With the other style bits left at zero the pen is solid with round ends and joins, whatever
    // dash style it had.
    appendLittleEndian<quint32>(out, kGeometric);
    appendLittleEndian<quint32>(out, quint32(width));
    appendLittleEndian<quint32>(out, 0);                                  // BS_SOLID
    appendLittleEndian<quint32>(out, qFromLittleEndian<quint32>(r + 24)); // colour
    appendLittleEndian<quint32>(out, 0);                                  // hatch
    appendLittleEndian<quint32>(out, 0);                                  // no style entries
}

} // namespace

// Returns the size in pixels and the rewritten stream, or nothing when the header or the size is
// unacceptable. Bad records after the header do not make it fail; they are left out.
std::optional<EmfPlan> planEmf(QByteArrayView data, QString* error) {
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    if (n < 88 || qFromLittleEndian<quint32>(p) != emfrec::Header ||
        qFromLittleEndian<quint32>(p + 40) != 0x464D4520u) {
        fail(error, QStringLiteral("not an EMF: the header is missing"));
        return std::nullopt;
    }
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 4);
    // The stated length matters although just 88 bytes are copied: records are read from there on.
    // With a 108-byte header, reading starts at 108 and writing at 88.
    if (headerSize < 88 || headerSize % 4 || qint64(headerSize) > n) {
        fail(error, QStringLiteral("not an EMF: the header is malformed"));
        return std::nullopt;
    }
    const qint64 left = qFromLittleEndian<qint32>(p + 24), top = qFromLittleEndian<qint32>(p + 28);
    const qint64 right = qFromLittleEndian<qint32>(p + 32),
                 bottom = qFromLittleEndian<qint32>(p + 36);
    // The frame is in hundredths of a millimetre, 2540 to the inch: 5080 wide gives 192 pixels.
    // The subtraction is in 64 bits, as the sides may be at opposite ends of the 32-bit range.
    const qint64 w = *mulDiv(right - left, kDpi, 2540), h = *mulDiv(bottom - top, kDpi, 2540);
    if (!sizeAcceptable(w, h, error))
        return std::nullopt;
    // The count includes the reserved slot 0: a value of 4 allows objects 1 to 3, and 1 allows
    // none but stock objects.
    const quint32 handles = std::max<quint32>(qFromLittleEndian<quint16>(p + 56), 1);

    EmfPlan plan;
    plan.width = int(w);
    plan.height = int(h);
    QByteArray& out = plan.stream;
    out.reserve(n);
    // A plain 88-byte header: no description, pixel format or OpenGL data
    // for the converter to follow.
    out.append(data.data(), 88);
    // Takes an offset and fetches the buffer on each call, because appending may move it; a
    // widened pen makes the stream longer than the space reserved.
    auto patch32 = [&](qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); };
    patch32(4, 88);
    patch32(44, 0x10000);
    for (qsizetype at : {60, 64, 68})
        patch32(at, 0);
    // The reference device divides by these.
    if (qFromLittleEndian<qint32>(p + 72) <= 0 || qFromLittleEndian<qint32>(p + 76) <= 0 ||
        qFromLittleEndian<qint32>(p + 80) <= 0 || qFromLittleEndian<qint32>(p + 84) <= 0) {
        // All four are replaced together so that they agree: 1920 pixels over 508 mm, or 20
        // inches, is 96 per inch, and 1080 over 286 mm nearly the same.
        patch32(72, 1920);
        patch32(76, 1080);
        patch32(80, 508);
        patch32(84, 286);
    }
    // Counts the records written, beginning with the header; those dropped are not included.
    quint32 count = 1;
    qsizetype pos = headerSize;
    while (n - pos >= 8) {
        const quint32 type = qFromLittleEndian<quint32>(p + pos),
                      size = qFromLittleEndian<quint32>(p + pos + 4);
        // A length below 8 would also keep the loop from moving on.
        if (size < 8 || size % 4 || size > quint64(n - pos))
            break; // cut short or corrupt: keep what came before
        if (type == emfrec::Eof)
            break;
        if (type != emfrec::Header && emfRecordValid(type, p + pos, size, handles)) {
            const qsizetype at = out.size();
            if (type == emfrec::CreatePen)
                appendPen(out, p + pos, size);
            else
                out.append(data.data() + pos, size);
            // The face name fills its 32 characters without an end; the
            // converter reads it as a string.
            if (type == emfrec::ExtCreateFontIndirectW) {
                out[at + 102] = 0;
                out[at + 103] = 0;
            }
            ++count;
        }
        pos += size;
    }
    // A clean end record without palette.
    appendLittleEndian<quint32>(out, emfrec::Eof);
    // 20 is the record's length, which its last field repeats; 16 is the offset of the palette,
    // which has no entries.
    appendLittleEndian<quint32>(out, 20);
    appendLittleEndian<quint32>(out, 0);
    appendLittleEndian<quint32>(out, 16);
    appendLittleEndian<quint32>(out, 20);
    ++count;
    // Total length and record count are known only now, and differ from the source's once a record
    // was dropped or a pen rewritten.
    patch32(48, quint32(out.size()));
    patch32(52, count);
    plan.records = count;
    return plan;
}

namespace {

std::mutex& emfMutex() {
    static std::mutex m;
    return m;
}

// The converter is a C library and allocates its result with malloc, so it is released with free,
// not delete.
struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

} // namespace

// Draws a plan onto a white canvas. `out` and `ownSize` are written at the very end, so a failure
// leaves both as they were.
bool playEmf(const EmfPlan& plan, QImage& out, QString* error, const MetafileDrawSize& drawSize,
             QSize* ownSize) {
    // The converter and the SVG reader cannot be stopped once started, and
    // each record costs them tens of microseconds and a few kilobytes: a
    // file of more records than any drawing has is refused before them.
    constexpr quint32 kMostRecords = 200000;
    if (plan.records > kMostRecords) {
        fail(error, QStringLiteral("a metafile of %1 records, more than %2 are drawn")
                        .arg(plan.records)
                        .arg(kMostRecords));
        return false;
    }
    // Started before the lock is taken, so waiting for another thread's conversion counts towards
    // the time.
    const DecodeDeadline deadline;
    // Sets the error itself when time is up, so a caller has just to return false.
    const auto outOfTime = [&] {
        if (!deadline.expired())
            return false;
        fail(error, QStringLiteral("drawing the metafile took longer than %1 s")
                        .arg(decodeDeadlineMs() / 1000.0));
        return true;
    };
    QByteArray svg;
    {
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
        // Owned before the result is looked at, so the buffer is freed on the failure path too.
        std::unique_ptr<char, MallocFree> owned(raw);
        if (!ok || !raw || length == 0) {
            fail(error, QStringLiteral("libemf2svg could not convert the metafile"));
            return false;
        }
        // A copy, since the converter's buffer is freed at the end of this block, together with
        // the lock's release.
        svg = QByteArray(raw, qsizetype(length));
    }
    // The SVG may only use pictures it carries itself.
    static const QRegularExpression externalReference(
        QStringLiteral(R"(((?:xlink:)?href\s*=\s*)(["'])(?!data:)[^"']*\2)"));
    QString text = QString::fromUtf8(svg);
    // Keeps the attribute and its quotes but empties the value: href="a.png" becomes href="". A
    // value starting with data: stays.
    text.replace(externalReference, QStringLiteral("\\1\\2\\2"));
    if (!haveGuiApplication()) {
        static const QRegularExpression textElement(
            QStringLiteral(R"(<text\b[^>]*(?:/>|>.*?</text>))"),
            QRegularExpression::DotMatchesEverythingOption);
        text.remove(textElement);
    }
    const QSize draw = drawingSize(plan.width, plan.height, drawSize);
    // A pen is never thinner than a pixel of the bitmap, as in the WMF
    // device: a hairline of a drawing shown smaller, or made on a device of
    // finer pixels, stays a line rather than fading into its background.
    // The SVG's units are pixels of the picture's own size.
    const double pixel = double(plan.width) / draw.width();
    // An 800-pixel picture drawn 400 wide makes `pixel` 2: a width of 0.5 becomes 2.0000, while 3
    // stays.
    static const QRegularExpression strokeWidth(
        QStringLiteral(R"re(\bstroke-width\s*=\s*"([^"]*)")re"));
    QString widened;
    widened.reserve(text.size());
    // Marks how far `text` has been copied. Only the value between the quotes is replaced; what
    // lies between two replacements is copied as it stands.
    qsizetype done = 0;
    for (auto it = strokeWidth.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bool number = false;
        const double width = m.capturedView(1).toDouble(&number);
        // Values that are not plain numbers are left alone; the negated comparison skips NaN as
        // well.
        if (!number || !(width < pixel))
            continue;
        widened += QStringView(text).mid(done, m.capturedStart(1) - done);
        widened += QString::number(pixel, 'f', 4);
        done = m.capturedEnd(1);
    }
    widened += QStringView(text).mid(done);
    if (outOfTime())
        return false;
    QSvgRenderer renderer(widened.toUtf8());
    if (outOfTime())
        return false;
    if (!renderer.isValid()) {
        fail(error, QStringLiteral("the converted metafile could not be read"));
        return false;
    }
    QImage image = whiteCanvas(draw.width(), draw.height());
    if (image.isNull()) {
        fail(error, QStringLiteral("out of memory for a %1 x %2 picture")
                        .arg(draw.width())
                        .arg(draw.height()));
        return false;
    }
    const QRectF target(QPointF(0, 0), draw);
    bool beyond = false;
    double work = 0;
    {
        // A trial run without a target: nothing is painted, but the device notes whether an
        // outline reaches far outside the picture and adds up the area each drawn item covers.
        FarFillDevice measure(image, nullptr);
        QPainter painter(&measure);
        renderer.render(&painter, target);
        painter.end();
        beyond = measure.reachesBeyond();
        work = measure.work();
    }
    // A drawing that covers its picture many times over (thousands of
    // full-size fills in a few kilobytes) is drawn where the deadline can
    // stop it; a few hundred coats take well under a second.
    if (beyond || work > 256.0 * draw.width() * draw.height() + 64e6) {
        // The limit is 256 coats plus 64 million pixels: a 1000 x 1000 picture gets here above 320
        // coats, a 100 x 100 one above 6656. This device cuts far outlines to the picture and
        // checks the deadline before each item it draws.
        FarFillDevice device(image, &image, deadline);
        QPainter painter(&device);
        renderer.render(&painter, target);
        painter.end();
        // An expired device has skipped items, so the image is incomplete and must not be
        // returned. Time running out after the last item does no harm.
        if (device.expired() && outOfTime())
            return false;
    } else {
        // The usual case paints straight onto the canvas, which is still plain white after the
        // trial run.
        QPainter painter(&image);
        renderer.render(&painter, target);
    }
    out = std::move(image);
    if (ownSize)
        *ownSize = QSize(plan.width, plan.height);
    return true;
}

} // namespace vemra::metafile
