#include "images/metafile/MetafilePrivate.h"

#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

// Outlines far outside the picture, cut to it the same way for both formats.

namespace vemra::metafile {

namespace {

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

} // namespace

// Draws onto the target as FarFillDevice says; without a target it only
// measures.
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

FarFillDevice::FarFillDevice(const QImage& like, QImage* target, DecodeDeadline deadline)
    : m_like(like)
    , m_engine(std::make_unique<FarFillEngine>(target, like.size(), deadline)) {}

FarFillDevice::~FarFillDevice() = default;

QPaintEngine* FarFillDevice::paintEngine() const {
    return m_engine.get();
}

bool FarFillDevice::reachesBeyond() const {
    return m_engine->reachesBeyond();
}

double FarFillDevice::work() const {
    return m_engine->work();
}

bool FarFillDevice::expired() const {
    return m_engine->expired();
}

int FarFillDevice::metric(PaintDeviceMetric metric) const {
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

} // namespace vemra::metafile
