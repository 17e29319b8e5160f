#include "images/metafile/MetafilePrivate.h"

#include "platform/BmpCodec.h"
#include "platform/ImageLimits.h"

#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <emf2svg.h>

namespace vemra::metafile {

// EMF: records are checked against their structures, those libemf2svg
// handles badly are left out, and the rest goes through it to SVG.

bool emfBitmapValid(const uchar* r, quint32 size, quint32 offBmi, quint32 cbBmi, quint32 offBits,
                    quint32 cbBits, bool allowEmpty) {
    if (cbBmi == 0)
        return allowEmpty;
    if (quint64(offBmi) + cbBmi > size || quint64(offBits) + cbBits > size || cbBmi < 40)
        return false;
    const std::optional<DibHeader> h =
        readDibHeader(QByteArrayView(reinterpret_cast<const char*>(r + offBmi), cbBmi));
    if (!h || h->size < 40)
        return false;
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
    const quint64 colours =
        bitCount <= 8 ? (h->colorsUsed ? h->colorsUsed : 1u << bitCount) : h->colorsUsed;
    if (colours > (bitCount <= 8 ? (1u << bitCount) : 256u))
        return false;
    const quint64 masks = h->compression == 3 && h->size == 40 ? 12 : 0;
    if (h->size + masks + colours * 4 > cbBmi)
        return false;
    const quint64 stride = (quint64(width) * quint64(bitCount) + 31) / 32 * 4;
    return stride * quint64(height) <= cbBits;
}

bool emfRegionValid(const uchar* r, quint32 size, quint32 at, quint32 cbRgnData) {
    if (cbRgnData < 32 || quint64(at) + cbRgnData > size)
        return false;
    const uchar* h = r + at;
    const quint32 headerSize = qFromLittleEndian<quint32>(h),
                  count = qFromLittleEndian<quint32>(h + 8);
    return headerSize == 32 && quint64(count) * 16 + 32 <= cbRgnData;
}

bool emfRecordValid(quint32 type, const uchar* r, quint32 size, quint32 handles) {
    using namespace emfrec;
    auto u32 = [r](quint32 at) { return qFromLittleEndian<quint32>(r + at); };
    auto objectIndex = [&](quint32 at, bool stockAllowed) {
        const quint32 i = u32(at);
        if (i & 0x80000000u)
            return stockAllowed && (i & 0x7fffffffu) <= 0x13;
        return i > 0 && i < handles;
    };
    auto points = [&](quint32 head, quint32 countAt, quint32 pointSize) {
        return size >= head && quint64(head) + quint64(u32(countAt)) * pointSize <= size &&
               u32(countAt) > 0;
    };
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
    if (n < 88 || qFromLittleEndian<quint32>(p) != emfrec::Header ||
        qFromLittleEndian<quint32>(p + 40) != 0x464D4520u) {
        fail(error, QStringLiteral("not an EMF: the header is missing"));
        return std::nullopt;
    }
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 4);
    if (headerSize < 88 || headerSize % 4 || qint64(headerSize) > n) {
        fail(error, QStringLiteral("not an EMF: the header is malformed"));
        return std::nullopt;
    }
    const qint64 left = qFromLittleEndian<qint32>(p + 24), top = qFromLittleEndian<qint32>(p + 28);
    const qint64 right = qFromLittleEndian<qint32>(p + 32),
                 bottom = qFromLittleEndian<qint32>(p + 36);
    const qint64 w = *mulDiv(right - left, kDpi, 2540), h = *mulDiv(bottom - top, kDpi, 2540);
    if (!sizeAcceptable(w, h, error))
        return std::nullopt;
    const quint32 handles = std::max<quint32>(qFromLittleEndian<quint16>(p + 56), 1);

    EmfPlan plan;
    plan.width = int(w);
    plan.height = int(h);
    QByteArray& out = plan.stream;
    out.reserve(n);
    // A plain 88-byte header: no description, pixel format or OpenGL data
    // for the converter to follow.
    out.append(data.data(), 88);
    auto patch32 = [&](qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); };
    patch32(4, 88);
    patch32(44, 0x10000);
    for (qsizetype at : {60, 64, 68})
        patch32(at, 0);
    // The reference device divides by these.
    if (qFromLittleEndian<qint32>(p + 72) <= 0 || qFromLittleEndian<qint32>(p + 76) <= 0 ||
        qFromLittleEndian<qint32>(p + 80) <= 0 || qFromLittleEndian<qint32>(p + 84) <= 0) {
        patch32(72, 1920);
        patch32(76, 1080);
        patch32(80, 508);
        patch32(84, 286);
    }
    quint32 count = 1;
    qsizetype pos = headerSize;
    while (n - pos >= 8) {
        const quint32 type = qFromLittleEndian<quint32>(p + pos),
                      size = qFromLittleEndian<quint32>(p + pos + 4);
        if (size < 8 || size % 4 || size > quint64(n - pos))
            break; // cut short or corrupt: keep what came before
        if (type == emfrec::Eof)
            break;
        if (type != emfrec::Header && emfRecordValid(type, p + pos, size, handles)) {
            const qsizetype at = out.size();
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
    appendLittleEndian<quint32>(out, 20);
    appendLittleEndian<quint32>(out, 0);
    appendLittleEndian<quint32>(out, 16);
    appendLittleEndian<quint32>(out, 20);
    ++count;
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

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

QRectF grown(const QRectF& r, double by) {
    return r.adjusted(-by, -by, by, by);
}

// Whether `r` lies within `outer`. (QRectF::contains takes no line: a rect
// of no height or width is never inside anything.)
bool within(const QRectF& outer, const QRectF& r) {
    return r.left() >= outer.left() && r.right() <= outer.right() && r.top() >= outer.top() &&
           r.bottom() <= outer.bottom();
}

// A cubic curve from `p0`, as straight pieces: those parts whose control
// points lie all outside `keep` become their chord (it stays outside too, so
// neither a fill inside `keep` nor a stroke there changes); the parts near it
// are halved until they are straight to within `flat`. Qt's own flattening
// stops after a fixed number of halvings, which leaves a curve millions of
// pixels long a pixel off.
void addCurveNear(QPainterPath& out, const QPointF& p0, const QPointF& c1, const QPointF& c2,
                  const QPointF& p3, const QRectF& keep, double flat, int depth = 0) {
    const double left = std::min({p0.x(), c1.x(), c2.x(), p3.x()});
    const double right = std::max({p0.x(), c1.x(), c2.x(), p3.x()});
    const double top = std::min({p0.y(), c1.y(), c2.y(), p3.y()});
    const double bottom = std::max({p0.y(), c1.y(), c2.y(), p3.y()});
    if (right < keep.left() || left > keep.right() || bottom < keep.top() || top > keep.bottom()) {
        out.lineTo(p3);
        return;
    }
    // How far the control points stand off the chord.
    const QPointF chord = p3 - p0;
    const double length = std::hypot(chord.x(), chord.y());
    const auto off = [&](const QPointF& c) {
        const QPointF d = c - p0;
        return length > 0 ? std::abs(d.x() * chord.y() - d.y() * chord.x()) / length
                          : std::hypot(d.x(), d.y());
    };
    if (depth >= 48 || std::max(off(c1), off(c2)) <= flat) {
        out.lineTo(p3);
        return;
    }
    const QPointF a = (p0 + c1) / 2, b = (c1 + c2) / 2, c = (c2 + p3) / 2;
    const QPointF d = (a + b) / 2, e = (b + c) / 2, m = (d + e) / 2;
    addCurveNear(out, p0, a, d, m, keep, flat, depth + 1);
    addCurveNear(out, m, e, c, p3, keep, flat, depth + 1);
}

// `path` with its curves made straight pieces as addCurveNear makes them.
QPainterPath straightNear(const QPainterPath& path, const QRectF& keep, double flat) {
    QPainterPath out;
    out.setFillRule(path.fillRule());
    QPointF at;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            out.moveTo(e);
        } else if (e.isLineTo()) {
            out.lineTo(e);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            addCurveNear(out, at, e, path.elementAt(i + 1), path.elementAt(i + 2), keep, flat);
            i += 2;
        }
        at = out.currentPosition();
    }
    return out;
}

// A run of a stroke, and how far along its subpath it starts.
struct StrokePiece {
    QPainterPath path;
    double along = 0;
};

// The polyline through `points` with every point that lies within `flat` of
// the straight line past it left out: Qt strokes a thin line thicker where two
// of its pieces meet at a tiny angle.
QPainterPath straightened(const std::vector<QPointF>& points, double flat) {
    QPainterPath out;
    out.moveTo(points.front());
    size_t anchor = 0;
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        // Can the line from the anchor to the next point stand for all
        // points up to this one?
        const QPointF a = points[anchor], d = points[i + 1] - a;
        const double length = std::hypot(d.x(), d.y());
        bool straight = length > 0;
        for (size_t k = anchor + 1; straight && k <= i; ++k) {
            const QPointF v = points[k] - a;
            straight = std::abs(v.x() * d.y() - v.y() * d.x()) / length <= flat;
        }
        if (!straight) {
            out.lineTo(points[i]);
            anchor = i;
        }
    }
    out.lineTo(points.back());
    return out;
}

// Where a stroke of `path` (straight pieces only) lies inside `keep`, both
// in the painter's coordinates: the subpaths that lie inside whole, as they
// are, and of the others the runs inside `keep`, each with how far along its
// subpath it starts, for a `dashed` pattern to go on where it would have been.
std::vector<StrokePiece> strokeInside(const QPainterPath& path, const QRectF& keep, double flat,
                                      bool dashed) {
    std::vector<StrokePiece> pieces;
    std::vector<QPointF> points;
    for (QPolygonF polygon : path.toSubpathPolygons()) {
        if (polygon.size() < 2)
            continue;
        if (within(keep, polygon.boundingRect())) {
            StrokePiece whole;
            whole.path.addPolygon(polygon);
            if (polygon.isClosed())
                whole.path.closeSubpath();
            pieces.push_back(std::move(whole));
            continue;
        }
        // A closed outline is walked from a corner outside, so that no run
        // starts or ends where a join would have been drawn. Its dashes still
        // count from its first corner: the walk starts that far along, and
        // back at that corner they start again.
        double along = 0;
        qsizetype restart = -1;
        if (polygon.isClosed()) {
            polygon.removeLast();
            const auto outside = std::find_if(polygon.begin(), polygon.end(),
                                              [&](const QPointF& p) { return !keep.contains(p); });
            const qsizetype first = outside - polygon.begin();
            for (qsizetype i = 0; i < first && outside != polygon.end(); ++i)
                along += QLineF(polygon[i], polygon[i + 1]).length();
            if (outside != polygon.end() && first > 0)
                restart = polygon.size() - first;
            std::rotate(polygon.begin(), outside, polygon.end());
            polygon.append(polygon.first());
        }
        StrokePiece run;
        bool open = false;
        const auto finish = [&] {
            if (open && points.size() >= 2) {
                run.path = straightened(points, flat);
                pieces.push_back(std::move(run));
            }
            run = StrokePiece();
            points.clear();
            open = false;
        };
        for (qsizetype i = 0; i + 1 < polygon.size(); ++i) {
            if (i == restart) {
                if (dashed)
                    finish();
                along = 0;
            }
            const QPointF a = polygon[i], d = polygon[i + 1] - a;
            const double length = std::hypot(d.x(), d.y());
            // Liang-Barsky: the part of a + t d, 0 <= t <= 1, inside `keep`.
            double t0 = 0, t1 = 1;
            const auto clip = [&](double p, double q) {
                if (p == 0)
                    return q >= 0;
                const double r = q / p;
                if (p < 0)
                    t0 = std::max(t0, r);
                else
                    t1 = std::min(t1, r);
                return t0 <= t1;
            };
            const bool inside =
                clip(-d.x(), a.x() - keep.left()) && clip(d.x(), keep.right() - a.x()) &&
                clip(-d.y(), a.y() - keep.top()) && clip(d.y(), keep.bottom() - a.y());
            if (!inside || t0 > 0)
                finish();
            if (inside) {
                if (!open) {
                    run.along = along + t0 * length;
                    points.push_back(a + t0 * d);
                    open = true;
                }
                points.push_back(a + t1 * d);
                if (t1 < 1)
                    finish();
            }
            along += length;
        }
        finish();
    }
    return pieces;
}

// The converted drawing is played through this engine rather than straight
// onto the bitmap. Its first pass only measures how far the outlines reach: a
// drawing that stays within its own size of the picture is then drawn onto
// the bitmap as it stands. Qt's rasteriser works through every row an edge
// spans, so an outline reaching far out kept a tiny file drawing for many
// seconds; in a drawing that reaches further, the second pass cuts each
// outline that does to the picture and a margin before drawing it (fills and
// solid or dashed strokes alike; what shows is unchanged). Text and pictures
// pass through as they are.
class FarFillEngine final : public QPaintEngine {
public:
    FarFillEngine(QImage* target, QSize picture, DecodeDeadline deadline)
        : QPaintEngine(AllFeatures)
        , m_target(target)
        , m_picture(QPointF(0, 0), QSizeF(picture))
        , m_bound(grown(m_picture, std::max(picture.width(), picture.height())))
        , m_deadline(deadline) {}
    bool reachesBeyond() const { return m_beyond; }
    // The pixels the drawing covers, counted once for each thing drawn.
    double work() const { return m_work; }
    // Drawing stopped at the deadline: what it drew is not the picture.
    bool expired() const { return m_expired; }

    bool begin(QPaintDevice*) override { return !m_target || m_painter.begin(m_target); }
    bool end() override { return !m_target || m_painter.end(); }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& s) override {
        const DirtyFlags f = s.state();
        if (f & DirtyTransform)
            m_transform = s.transform();
        if (!m_target)
            return;
        // The transform before the clip: a clip is given in the coordinates
        // in force when it is set.
        if (f & DirtyTransform)
            m_painter.setTransform(s.transform());
        if (f & DirtyPen)
            m_painter.setPen(s.pen());
        if (f & DirtyBrush)
            m_painter.setBrush(s.brush());
        if (f & DirtyBrushOrigin)
            m_painter.setBrushOrigin(s.brushOrigin());
        if (f & DirtyFont)
            m_painter.setFont(s.font());
        if (f & DirtyBackground)
            m_painter.setBackground(s.backgroundBrush());
        if (f & DirtyBackgroundMode)
            m_painter.setBackgroundMode(s.backgroundMode());
        if (f & DirtyHints)
            m_painter.setRenderHints(s.renderHints());
        if (f & DirtyCompositionMode)
            m_painter.setCompositionMode(s.compositionMode());
        if (f & DirtyOpacity)
            m_painter.setOpacity(s.opacity());
        if (f & DirtyClipRegion)
            m_painter.setClipRegion(s.clipRegion(), s.clipOperation());
        if (f & DirtyClipPath)
            m_painter.setClipPath(s.clipPath(), s.clipOperation());
        if (f & DirtyClipEnabled)
            m_painter.setClipping(s.isClipEnabled());
    }

    void drawPath(const QPainterPath& path) override {
        const QRectF reach = m_transform.mapRect(path.controlPointRect());
        const bool near = within(m_bound, reach);
        m_beyond = m_beyond || !near;
        const QRectF covered = reach.intersected(m_picture);
        m_work += covered.width() * covered.height();
        if (!m_target || stop())
            return;
        // Cut only along the axes: a turned drawing goes as it is.
        if (near || m_transform.type() > QTransform::TxScale || !m_transform.isInvertible()) {
            m_painter.drawPath(path);
            return;
        }
        const QTransform back = m_transform.inverted();
        const double scale = std::max(std::abs(m_transform.m11()), std::abs(m_transform.m22()));
        const QPen pen = m_painter.pen();
        // A stroke is kept where it could reach the picture: half its width
        // out, or as far as a mitred corner may stick out.
        const double width = std::max(pen.widthF(), 1.0) * (pen.isCosmetic() ? 1.0 : scale);
        const bool mitred = pen.joinStyle() == Qt::MiterJoin || pen.joinStyle() == Qt::SvgMiterJoin;
        const double out = width / 2 * (mitred ? std::max(pen.miterLimit(), 1.0) : 1.0) + 2;
        const QRectF keep = back.mapRect(grown(m_picture, out));
        // Straight to within a twentieth of a pixel.
        const QPainterPath straight = straightNear(path, keep, 0.05 / scale);
        if (m_painter.brush().style() != Qt::NoBrush) {
            QPainterPath picture;
            picture.addRect(back.mapRect(grown(m_picture, 2)));
            m_painter.fillPath(straight.intersected(picture), m_painter.brush());
        }
        if (pen.style() == Qt::NoPen)
            return;
        // Dash lengths count in pen widths, of the painter's units or, for
        // a cosmetic pen, of pixels.
        const double dashUnit = std::max(pen.widthF(), 1.0) / (pen.isCosmetic() ? scale : 1.0);
        for (const StrokePiece& piece :
             strokeInside(straight, keep, 0.05 / scale, pen.style() != Qt::SolidLine)) {
            QPen runPen = pen;
            if (pen.style() != Qt::SolidLine)
                runPen.setDashOffset(pen.dashOffset() + piece.along / dashUnit);
            m_painter.strokePath(piece.path, runPen);
        }
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        if (mode == PolylineMode) {
            if (m_target) {
                m_painter.save();
                m_painter.setBrush(Qt::NoBrush);
            }
            drawPath(path);
            if (m_target)
                m_painter.restore();
            return;
        }
        path.closeSubpath();
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        drawPath(path);
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        if (m_target && !stop())
            m_painter.drawTextItem(p, item);
    }
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override {
        m_work += area(r);
        if (m_target && !stop())
            m_painter.drawPixmap(r, pixmap, sr);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags flags) override {
        m_work += area(r);
        if (m_target && !stop())
            m_painter.drawImage(r, image, sr, flags);
    }

private:
    double area(const QRectF& r) const {
        const QRectF covered = m_transform.mapRect(r).intersected(m_picture);
        return covered.width() * covered.height();
    }
    bool stop() {
        m_expired = m_expired || m_deadline.expired();
        return m_expired;
    }

    QImage* m_target; // null while measuring
    QRectF m_picture;
    QRectF m_bound;
    QTransform m_transform;
    QPainter m_painter;
    bool m_beyond = false;
    DecodeDeadline m_deadline;
    double m_work = 0;
    bool m_expired = false;
};

// A device of the bitmap's size and resolution that paints through the engine.
class FarFillDevice final : public QPaintDevice {
public:
    FarFillDevice(const QImage& like, QImage* target,
                  DecodeDeadline deadline = DecodeDeadline::never())
        : m_like(like)
        , m_engine(target, like.size(), deadline) {}
    ~FarFillDevice() override = default;
    QPaintEngine* paintEngine() const override { return &m_engine; }
    bool reachesBeyond() const { return m_engine.reachesBeyond(); }
    double work() const { return m_engine.work(); }
    bool expired() const { return m_engine.expired(); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_like.width();
        case PdmHeight:
            return m_like.height();
        case PdmWidthMM:
            return m_like.widthMM();
        case PdmHeightMM:
            return m_like.heightMM();
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return m_like.depth();
        case PdmDpiX:
            return m_like.logicalDpiX();
        case PdmDpiY:
            return m_like.logicalDpiY();
        case PdmPhysicalDpiX:
            return m_like.physicalDpiX();
        case PdmPhysicalDpiY:
            return m_like.physicalDpiY();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QImage& m_like;
    mutable FarFillEngine m_engine;
};

} // namespace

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
    const DecodeDeadline deadline;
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
    static const QRegularExpression strokeWidth(
        QStringLiteral(R"re(\bstroke-width\s*=\s*"([^"]*)")re"));
    QString widened;
    widened.reserve(text.size());
    qsizetype done = 0;
    for (auto it = strokeWidth.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bool number = false;
        const double width = m.capturedView(1).toDouble(&number);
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
        FarFillDevice device(image, &image, deadline);
        QPainter painter(&device);
        renderer.render(&painter, target);
        painter.end();
        if (device.expired() && outOfTime())
            return false;
    } else {
        QPainter painter(&image);
        renderer.render(&painter, target);
    }
    out = std::move(image);
    if (ownSize)
        *ownSize = QSize(plan.width, plan.height);
    return true;
}

} // namespace vemra::metafile
