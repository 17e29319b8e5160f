#include "images/metafile/MetafilePrivate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vemra::metafile {

void WmfRewriter::record(quint16 function, const quint16* params, qsizetype count) {
    m_out.reserve(m_out.size() + 6 + count * 2);
    appendLittleEndian<quint32>(m_out, quint32(3 + count));
    appendLittleEndian<quint16>(m_out, function);
    for (qsizetype i = 0; i < count; ++i)
        appendLittleEndian<quint16>(m_out, params[i]);
    m_maxRecord = std::max<quint32>(m_maxRecord, quint32(3 + count));
    ++m_records;
}

void WmfRewriter::prologue(const std::optional<WmfWindow>& window, int viewW, int viewH) {
    if (window) {
        // Scale both extents down together when one passes 16 bits.
        const qint64 biggest =
            std::max({qint64(std::abs(window->extX)), qint64(std::abs(window->extY)), qint64(viewW),
                      qint64(viewH)});
        const qint64 k = (biggest + 32766) / 32767;
        auto shrink = [k](qint64 v) {
            const qint64 r = (v + (v < 0 ? -k / 2 : k / 2)) / k;
            return quint16(r == 0 ? (v < 0 ? -1 : 1) : r);
        };
        record(wmfrec::SetMapMode, {8}); // MM_ANISOTROPIC
        record(wmfrec::SetWindowOrg, {quint16(window->orgY), quint16(window->orgX)});
        record(wmfrec::SetViewportExt, {shrink(viewH), shrink(viewW)});
        record(wmfrec::SetWindowExt, {shrink(window->extY), shrink(window->extX)});
        m_dc.winX = qint16(shrink(window->extX));
        m_dc.winY = qint16(shrink(window->extY));
    }
    // A device context starts with a black pen, a white brush and the
    // system font; libwmf's own defaults differ, so the picture gets
    // these instead. Creating an object also selects it in libwmf.
    record(wmfrec::CreatePenIndirect, {0, 0, 0, 0, 0});
    record(wmfrec::CreateBrushIndirect, {0, 0xffff, 0x00ff, 0});
    static const char face[] = "Times"; // libwmf's default face
    std::vector<quint16> font = {12, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < sizeof face; i += 2)
        font.push_back(
            quint16(quint8(face[i]) | (i + 1 < sizeof face ? quint8(face[i + 1]) << 8 : 0)));
    record(wmfrec::CreateFontIndirect, font.data(), qsizetype(font.size()));
    m_slots = {Pen, Brush, Font};
}

bool WmfRewriter::fileRecord(quint16 function, const uchar* p, quint32 n) {
    auto par = [p](quint32 i) { return qFromLittleEndian<quint16>(p + 2 * i); };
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
        m_dc.winX = qint16(par(1));
        m_dc.winY = qint16(par(0));
        return keep();
    case ScaleWindowExt: {
        if (n < 4)
            return false;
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
    case Polygon:
    case Polyline:
        return n >= 1 && par(0) >= 1 && n >= 1 + 2 * quint32(par(0)) && keep();
    case PolyPolygon: {
        if (n < 1 || par(0) == 0 || n < 1 + quint32(par(0)))
            return false;
        quint64 points = 0;
        for (quint32 i = 0; i < par(0); ++i)
            points += par(1 + i);
        return n >= 1 + par(0) + 2 * points && keep();
    }
    case TextOut:
        return n >= 1 && par(0) > 0 && n >= 3 + (quint32(par(0)) + 1) / 2 && keep();
    case ExtTextOut: {
        if (n < 4 || par(2) == 0)
            return false;
        const quint32 head = par(3) ? 8 : 4;
        return n >= head + (quint32(par(2)) + 1) / 2 && keep();
    }
    case SetDibToDev:
        return n >= 9 && keep();
    case StretchDib:
        return n >= 11 && keep();
    case DibStretchBlt:
        return n >= 10 && keep();
    case DibBitBlt:
        return n >= 8 && keep();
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

// The file's slot `index` as libwmf numbers it, when it holds an object.
std::optional<int> WmfRewriter::slot(quint16 index) const {
    const int s = index + kReserved;
    if (s >= int(m_slots.size()) || m_slots[size_t(s)] == Free)
        return std::nullopt;
    return s;
}
bool WmfRewriter::isKind(quint16 index, Kind kind) const {
    const auto s = slot(index);
    return s && m_slots[size_t(*s)] == kind;
}

bool WmfRewriter::create(Kind kind, quint16 function, const uchar* p, quint32 n) {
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
        params[i] = qFromLittleEndian<quint16>(p + 2 * i);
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

bool WmfRewriter::select(quint16 index) {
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

bool WmfRewriter::remove(quint16 index) {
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
bool WmfRewriter::shifted(quint16 function, const uchar* p, quint32 n, quint32 objects) {
    std::vector<quint16> params(n);
    for (quint32 i = 0; i < n; ++i)
        params[i] = quint16(qFromLittleEndian<quint16>(p + 2 * i) + (i < objects ? kReserved : 0));
    record(function, params.data(), qsizetype(n));
    return true;
}

// The band structure exactly as libwmf walks it; the number of
// rectangles when it holds together.
std::optional<quint32> WmfRewriter::regionPairs(const uchar* p, quint32 n) {
    if (n < 6)
        return std::nullopt;
    quint32 pairs = 0;
    const quint32 bands = qFromLittleEndian<quint16>(p + 10);
    quint32 end = 10; // index of the word before the next band
    for (quint32 b = 0; b < bands; ++b) {
        const quint32 start = end + 1;
        if (start >= n)
            return std::nullopt;
        const quint32 count = qFromLittleEndian<quint16>(p + 2 * start);
        if (count & 1)
            return std::nullopt;
        end = start + count + 3;
        if (end >= n || qFromLittleEndian<quint16>(p + 2 * end) != count)
            return std::nullopt;
        pairs += count / 2;
    }
    return pairs;
}

// Checks the headers, walks the records and builds the stream libwmf plays.
std::optional<WmfPlan> planWmf(QByteArrayView data, QString* error) {
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    qsizetype pos = 0;

    bool placeable = false;
    qint16 left = 0, top = 0, right = 0, bottom = 0;
    quint16 inch = 0;
    if (n >= 4 && qFromLittleEndian<quint32>(p) == 0x9AC6CDD7u) {
        if (n < 22) {
            fail(error, QStringLiteral("the placeable header is cut short"));
            return std::nullopt;
        }
        placeable = true;
        left = qFromLittleEndian<qint16>(p + 6);
        top = qFromLittleEndian<qint16>(p + 8);
        right = qFromLittleEndian<qint16>(p + 10);
        bottom = qFromLittleEndian<qint16>(p + 12);
        inch = qFromLittleEndian<quint16>(p + 14);
        pos = 22;
    }
    if (n - pos < 18) {
        fail(error, QStringLiteral("not a WMF: the header is missing or cut short"));
        return std::nullopt;
    }
    const quint16 type = qFromLittleEndian<quint16>(p + pos),
                  headerWords = qFromLittleEndian<quint16>(p + pos + 2);
    const quint16 version = qFromLittleEndian<quint16>(p + pos + 4);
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
        qsizetype at;
        quint32 words;
        quint16 function;
    };
    std::vector<Rec> records;
    std::optional<WmfWindow> window;
    WmfWindow org;
    bool ended = false;
    while (n - pos >= 6) {
        const quint32 words = qFromLittleEndian<quint32>(p + pos);
        const quint16 function = qFromLittleEndian<quint16>(p + pos + 4);
        if (words == 3 && function == wmfrec::Eof) {
            ended = true;
            break;
        }
        if (words < 3 || quint64(words) * 2 > quint64(n - pos))
            break; // cut short, or a size that cannot be
        const quint32 params = words - 3;
        if (function == wmfrec::SetWindowOrg && params >= 2) {
            org.orgX = qFromLittleEndian<qint16>(p + pos + 8);
            org.orgY = qFromLittleEndian<qint16>(p + pos + 6);
        } else if (function == wmfrec::SetWindowExt && params >= 2 && !window &&
                   qFromLittleEndian<quint16>(p + pos + 6) &&
                   qFromLittleEndian<quint16>(p + pos + 8)) {
            window = org;
            window->extX = qFromLittleEndian<qint16>(p + pos + 8);
            window->extY = qFromLittleEndian<qint16>(p + pos + 6);
        }
        records.push_back({pos + 6, params, function});
        pos += qsizetype(words) * 2;
    }
    plan.truncated = !ended;

    if (!placeable && window) {
        double w = std::abs(window->extX), h = std::abs(window->extY);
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
        rewriter.fileRecord(r.function, p + r.at, r.words);
    rewriter.record(wmfrec::Eof, {});

    // The header now describes the rewritten records.
    char* header = out.data() + (placeable ? 22 : 0);
    qToLittleEndian<quint32>(quint32((out.size() - (placeable ? 22 : 0)) / 2), header + 6);
    qToLittleEndian<quint16>(quint16(rewriter.slotCount()), header + 10);
    qToLittleEndian<quint32>(rewriter.maxRecord(), header + 12);
    return plan;
}

} // namespace vemra::metafile
