/*
 * Plays a rewritten WMF stream through libwmf and draws what it calls for with a QPainter. playWmf
 * creates the libwmf instance, scans the stream for its bounds, settles size and scale, then plays
 * it onto a white image. The callbacks find their shared state, a WmfDevice, through the
 * instance's device_data; its painter is set only while wmf_play runs, so drawing callbacks do
 * nothing before or after. Shapes are mapped to pixels and go through drawShape, which applies the
 * context's pen, brush and raster operation. Bitmaps read along the way stay owned by the
 * WmfDevice, and libwmf holds plain pointers to them.
 */
#include "images/metafile/MetafilePrivate.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// libwmf's headers define U16, S32, OPAQUE, ALTERNATE and friends as macros,
// so they come after everything else.
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/font.h>
#include <libwmf/ipa.h>

// The device layer libwmf plays into: its callbacks draw with a QPainter, and
// playWmf owns the libwmf instance around them.

namespace vemra::metafile {

namespace {

struct WmfDevice {
    // Null except during wmf_play; guarded tests it before running a callback's body.
    QPainter* painter = nullptr;
    int width = 0, height = 0;
    // Device units to pixels: identity when the prologue set the frame.
    double originX = 0, originY = 0, scaleX = 1, scaleY = 1;
    double limit = 0; // see place() and lengthX()
    bool text = false;
    DecodeDeadline deadline = DecodeDeadline::never();
    // Shared by all bitmaps of the metafile, not granted to each: decodeDib lowers it as pictures
    // are read.
    qint64 pixelBudget = 128ll * 1024 * 1024;
    // Held by unique_ptr so that an image keeps its address when the vector grows, since libwmf
    // keeps that address as the bitmap's data pointer.
    std::vector<std::unique_ptr<QImage>> bitmaps;

    // A point of a shape, in pixels, however far out: the shape is cut to
    // the picture as it is drawn (FarFillDevice), so its edges keep their
    // slope where they cross it.
    bool map(const wmfD_Coord& c, QPointF* out) const {
        // The origin is taken off in device units, before scaling: x = 30 with originX 10 and
        // scaleX 0.5 lands on pixel 10.
        const double x = (double(c.x) - originX) * scaleX, y = (double(c.y) - originY) * scaleY;
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        *out = QPointF(x, y);
        return true;
    }
    // A corner of something upright (a rectangle of a region, a text box) or
    // where text or a bitmap starts, moved in to at most `limit` pixels out:
    // an upright box so moved covers the same part of the picture, and a
    // bitmap, at most that size, cannot reach the picture from there.
    bool place(const wmfD_Coord& c, QPointF* out) const {
        if (!map(c, out))
            return false;
        *out = QPointF(std::clamp(out->x(), -limit, limit), std::clamp(out->y(), -limit, limit));
        return true;
    }
    // A length along x (or y) in pixels.
    double lengthX(double v) const {
        // The absolute value makes a negative length usable as a width, and a result that is not
        // finite counts as 0 rather than reaching Qt.
        const double r = std::abs(v * scaleX);
        return std::isfinite(r) ? std::min(r, limit) : 0;
    }
    double lengthY(double v) const {
        const double r = std::abs(v * scaleY);
        return std::isfinite(r) ? std::min(r, limit) : 0;
    }
    // Compares addresses without reading through `data`, so a null pointer or one already released
    // simply finds nothing.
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
    // Source-over stays in force for a plain copy, for black and white, and for codes not listed
    // below.
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (dc->ROPmode) {
    case R2_BLACK:
    case R2_WHITE: {
        // Black and white ignore both the source colour and the destination, so recolouring the
        // tools is enough. A hatched or patterned brush turns solid here, while an absent pen or
        // brush stays absent and paints nothing.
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
    // Returns before the mode is set, and drawShape then skips both fill and stroke.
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

// Changes the painter's own state, so callers save the painter first and restore it afterwards;
// otherwise one object's background mode would carry over to the next.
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
    // One style word packs the line style, end cap and join, so each part is masked out before it
    // is compared.
    const unsigned style = pen->lopnStyle & PS_STYLE_MASK;
    if (style == PS_NULL)
        return QPen(Qt::NoPen);
    double width = dev.lengthX(pen->width);
    // A pen of width 0 still draws a one-pixel line. The upper bound follows the larger side: for
    // an 800 x 600 picture it is 800 * 2 + 2 = 1602 pixels, enough for a line to cover all of it.
    width = std::clamp(width, 1.0, double(std::max(dev.width, dev.height)) * 2 + 2);
    QPen q(toColor(pen->lopnColor), width);
    switch (style) {
    case PS_DASH:
        q.setStyle(Qt::DashLine);
        break;
    // Qt has no style for every other pixel, so the alternating pen is drawn dotted.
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
    // Caps and joins are set even in the default case, because a new QPen starts with square caps
    // and bevel joins while GDI's zero value means round for both.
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
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
        // The table is in the order of the Windows hatch numbers, so lbHatch 4 gives the cross
        // pattern; 6 and above fall back to a solid fill instead of reading past its end.
        const Qt::BrushStyle s = brush->lbHatch < 6 ? hatches[brush->lbHatch] : Qt::SolidPattern;
        return QBrush(colour, s);
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT:
        // The lookup fails when the bitmap could not be decoded or has been released; the brush
        // then fills with its plain colour.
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
    // Keeps background and composition mode from leaking into later drawing. The clip that
    // ipaRegionClip sets lies outside this pair and so survives it.
    p.save();
    applyBackground(p, dc);
    QPen pen = stroke ? makePen(dev, dc) : QPen(Qt::NoPen);
    QBrush brush = fill ? makeBrush(dev, dc->brush) : QBrush(Qt::NoBrush);
    if (applyRop2(p, dc, &pen, &brush)) {
        // The fill goes first and the stroke on top. Under an operation that mixes with the
        // destination, such as XOR, the inner half of the outline therefore combines with pixels
        // already filled.
        if (brush.style() != Qt::NoBrush)
            p.fillPath(path, brush);
        if (pen.style() != Qt::NoPen)
            p.strokePath(path, pen);
    }
    p.restore();
}

// No exception may cross back into libwmf's C code.
template <typename F> void guarded(wmfAPI* api, F&& f) {
    try {
        // Also covers the scan, when the device is attached but there is no painter yet.
        if (device(api) && device(api)->painter)
            f(*device(api));
    } catch (...) {
        // Recorded as an error of the instance, the one channel through which a callback that
        // returns void can report failure.
        api->err = wmf_E_DeviceError;
    }
}

// These stand in the function table so that libwmf has something to call; flood fills and user
// data need nothing from this device and leave the picture as it is.
void ipaNothing(wmfAPI*) {}
void ipaFlood(wmfAPI*, wmfFlood_t*) {}
void ipaUserData(wmfAPI*, wmfUserData_t*) {}

void ipaPixel(wmfAPI* api, wmfDrawPixel_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        QPointF pt;
        if (!dev.map(d->pt, &pt))
            return;
        // At least one pixel each way, so a dot survives when the picture is drawn small: at scale
        // 0.25 a unit pixel would otherwise be a quarter pixel wide.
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
        // The corners may come in any order, and mapping keeps that order; normalizing avoids
        // negative widths, which isEmpty would take for nothing to draw.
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
            const double x = double(c.x) * dev.scaleX, y = double(c.y) * dev.scaleY;
            // A point at the centre has no direction, so it counts as angle 0.
            if (!std::isfinite(x) || !std::isfinite(y) || (x == 0 && y == 0))
                return 0.0;
            // y is negated because pixel rows grow downward while Qt measures angles
            // counter-clockwise: the point (0, -5), above the centre, gives 90 degrees.
            return std::atan2(-y, x) * 180.0 / M_PI;
        };
        const double start = angle(d->start);
        // Both angles lie within -180 to 180, so the difference may be zero or negative. From 90
        // (top) to 0 (right) gives -90, which becomes 270: counter-clockwise past the left and the
        // bottom.
        double sweep = angle(d->end) - start;
        // Windows draws counter-clockwise from start to end; equal points
        // make a whole ellipse.
        while (sweep <= 0)
            sweep += 360;
        if (kind == ArcKind::Pie) {
            // Starting at the centre makes arcTo add the first straight side, and closing the path
            // adds the second.
            path.moveTo(rect.center());
            path.arcTo(rect, start, sweep);
            path.closeSubpath();
        } else {
            // Moves to the arc's own start first; without it arcTo would draw a line there from
            // the path's origin.
            path.arcMoveTo(rect, start);
            path.arcTo(rect, start, sweep);
            if (kind == ArcKind::Chord)
                path.closeSubpath();
        }
        // An open arc is only stroked; chord and pie are closed and take the brush too.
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

// One point that cannot be mapped rejects the whole outline, as dropping just that point would
// bend its neighbours' edges. On false, `path` may already hold the points before it, so callers
// must not draw it.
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
        // The last point need not repeat the first; closing draws the missing edge and joins the
        // corner.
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
        // All rings share one path so that the fill rule works across them: with odd-even filling,
        // a ring inside another becomes a hole, which separate fills would paint over.
        path.setFillRule(fillRule(d->dc));
        for (unsigned i = 0; i < d->npoly; ++i) {
            QPainterPath sub;
            // A ring that is empty or cannot be mapped is skipped and the others are still drawn.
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
        // Radii are held to half the rectangle: a corner ellipse 30 wide on a rectangle 20 wide
        // gives 15, cut to 10. If either axis is 0 the corners are square.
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
        // The operation comes from the record itself, so the context's own raster mode is not
        // consulted here.
        switch (d->ROP) {
        case BLACKNESS:
            p.fillRect(rect, Qt::black);
            break;
        case WHITENESS:
            p.fillRect(rect, Qt::white);
            break;
        case DSTINVERT:
            // This mode looks only at the destination; the white passed to fillRect merely marks
            // the area.
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            p.fillRect(rect, Qt::white);
            break;
        case PATINVERT:
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(rect, makeBrush(dev, d->dc->brush));
            break;
        // Operations not listed are painted as a plain fill with the current brush.
        default:
            p.fillRect(rect, makeBrush(dev, d->dc->brush));
            break;
        }
        p.restore();
    });
}

void ipaBmpRead(wmfAPI* api, wmfBMP_Read_t* r) {
    // Cleared before anything can fail, so a call without a painter, an empty buffer or an
    // undecodable picture all leave a bitmap with no data, which later lookups do not find.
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
        dev.bitmaps.push_back(std::make_unique<QImage>(std::move(image)));
        QImage* stored = dev.bitmaps.back().get();
        r->bmp.width = static_cast<unsigned short>(stored->width());
        r->bmp.height = static_cast<unsigned short>(stored->height());
        // This address is the bitmap's identity from here on: drawing, pattern brushes and release
        // all match it against the device's list.
        r->bmp.data = stored;
    });
}

void ipaBmpFree(wmfAPI* api, wmfBMP* bmp) {
    // Only pictures handed out here are released; libwmf may still hold the
    // pointer, so every use looks it up first.
    if (WmfDevice* dev = device(api)) {
        // Runs without guarded, so a bitmap can be released even when no painter is set, and an
        // unknown or null pointer removes nothing.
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
        if (!image || !dev.place(d->pt, &tl))
            return;
        // The crop is cut to the image, position first and then size: for an image 100 wide, x =
        // 90 and w = 20 leave 10 columns. A crop wholly outside leaves 0 and nothing is drawn.
        const int cx = std::min<int>(d->crop.x, image->width());
        const int cw = std::min<int>(d->crop.w, image->width() - cx);
        const int cy = std::min<int>(d->crop.y, image->height());
        const int ch = std::min<int>(d->crop.h, image->height() - cy);
        if (cw <= 0 || ch <= 0)
            return;
        // The source rectangle counts rows from the bottom, as DIBs do.
        const QRectF source(cx, image->height() - cy - ch, cw, ch);
        // Sized from the crop after cutting, so a shortened crop covers less of the picture
        // instead of being stretched.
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
        // A plain copy, and operations without a case here, draw with the painter's normal mode.
        default:
            break;
        }
        p.drawImage(target, *image, source);
        p.restore();
    });
}

// The text codec for a LOGFONT character set.
QString decodeText(const char* s, unsigned charset) {
    // Serves Western text and character sets without a case below.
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
    QStringDecoder decoder(name);
    // Whether Qt knows a code page depends on how it was built. Latin-1 is the fallback because it
    // needs no codec and turns one byte into one character.
    if (!decoder.isValid())
        return QString::fromLatin1(s);
    return decoder.decode(QByteArrayView(s));
}

void ipaText(wmfAPI* api, wmfDrawText_t* d) {
    guarded(api, [&](WmfDevice& dev) {
        const wmfDC* dc = d->dc;
        QPointF pt;
        if (!dev.text || !d->str || !dc->font || !dev.place(d->pt, &pt))
            return;
        const wmfFont* font = dc->font;
        const double size = dev.lengthY(d->font_height);
        // Text below one pixel would not show, and the upper bound keeps huge glyphs away from the
        // font engine. Leaving here also skips the opaque box.
        if (size < 1 || size > dev.limit)
            return;
        QPainter& p = *dev.painter;
        p.save();
        // The clip box and opaque box of EXTTEXTOUT.
        QPointF tl, br;
        if ((d->flags & (ETO_OPAQUE | ETO_CLIPPED)) && dev.place(d->TL, &tl) &&
            dev.place(d->BR, &br)) {
            const QRectF box = QRectF(tl, br).normalized();
            // Filled before the clip is narrowed and before the text, which must lie on top of it.
            if (d->flags & ETO_OPAQUE)
                p.fillRect(box, toColor(dc->bgcolor));
            // Intersecting keeps the clip region already in force; replacing it would let text
            // show outside that region. The restore at the end undoes it.
            if (d->flags & ETO_CLIPPED)
                p.setClipRect(box, Qt::IntersectClip);
        }
        QStringList families;
        // The face libwmf mapped the font to first, then the file's own name.
        if (const FT_Face face = WMF_FONT_FTFACE(font); face && face->family_name)
            families << QString::fromLatin1(face->family_name);
        // Qt tries the families in order, so the file's own name counts when the mapped face is
        // missing.
        if (font->lfFaceName && *font->lfFaceName)
            families << decodeText(font->lfFaceName, font->lfCharSet);
        QFont qfont;
        if (!families.isEmpty())
            qfont.setFamilies(families);
        // The size is at least 1 here, so rounding cannot give 0, which Qt rejects; 12.6 becomes
        // 13.
        qfont.setPixelSize(int(std::lround(size)));
        qfont.setWeight(
            QFont::Weight(std::clamp<int>(font->lfWeight ? font->lfWeight : 400, 1, 1000)));
        qfont.setItalic(font->lfItalic);
        qfont.setUnderline(font->lfUnderline);
        qfont.setStrikeOut(font->lfStrikeOut);
        p.setFont(qfont);
        p.setPen(toColor(dc->textcolor));
        applyBackground(p, dc);
        // Move first, then rotate, so that the text turns about its own starting point and not
        // about the picture's corner.
        p.translate(pt);
        // Escapement is in tenths of a degree counter-clockwise, while QPainter turns clockwise
        // for positive angles: 900 becomes -90, text running upward.
        if (font->lfEscapement)
            p.rotate(-font->lfEscapement / 10.0);
        // QPainter takes this point as the left end of the baseline, not as the top of the text.
        p.drawText(QPointF(0, 0), decodeText(d->str, font->lfCharSet));
        p.restore();
    });
}

// Missing corner arrays give an empty list, and a rectangle with a corner that cannot be mapped is
// left out. Corners go through place, so they stay small enough for the integer rectangles
// ipaRegionClip makes.
QList<QRectF> regionRects(const WmfDevice& dev, const wmfPolyRectangle_t* r) {
    QList<QRectF> rects;
    if (!r->TL || !r->BR)
        return rects;
    for (unsigned i = 0; i < r->count; ++i) {
        QPointF tl, br;
        if (dev.place(r->TL[i], &tl) && dev.place(r->BR[i], &br))
            rects.append(QRectF(tl, br).normalized());
    }
    return rects;
}

void ipaRegionPaint(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        QPainterPath path;
        for (const QRectF& rect : regionRects(dev, r))
            path.addRect(rect);
        // The region goes down as one fill, with the brush and without an outline.
        drawShape(api, r->dc, path, true, false);
    });
}

void ipaRegionFrame(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        const double w = std::max(1.0, dev.lengthX(r->width));
        const double h = std::max(1.0, dev.lengthY(r->height));
        QPainterPath path;
        // The four bands of a frame overlap at the corners. Odd-even filling would count those
        // squares twice and leave them empty; winding keeps them filled.
        path.setFillRule(Qt::WindingFill);
        for (const QRectF& rect : regionRects(dev, r)) {
            path.addRect(QRectF(rect.left(), rect.top(), rect.width(), h));
            path.addRect(QRectF(rect.left(), rect.bottom() - h, rect.width(), h));
            path.addRect(QRectF(rect.left(), rect.top(), w, rect.height()));
            path.addRect(QRectF(rect.right() - w, rect.top(), w, rect.height()));
        }
        // A frame is painted with the brush, so its bands are filled and the pen stays out of it.
        drawShape(api, r->dc, path, true, false);
    });
}

void ipaRegionClip(wmfAPI* api, wmfPolyRectangle_t* r) {
    guarded(api, [&](WmfDevice& dev) {
        // An empty list means no clip at all, which differs from a region without area: that one
        // would hide all later drawing.
        if (r->count == 0) {
            dev.painter->setClipping(false);
            return;
        }
        QRegion region;
        for (const QRectF& rect : regionRects(dev, r))
            region += rect.toAlignedRect();
        dev.painter->setClipRegion(region);
    });
}

// Called by wmf_api_create through the options, before playWmf attaches the device; it may only
// fill in the table and must not touch device_data.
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
    const wmf_error_t before = api->err;
    wmf_ipa_font_map(api, font);
    // Only an error raised by this very call is taken back, and only when the font was set up but
    // got no face. The test of user_data must come first because the face is read through it.
    // stringWidth and ipaText both cope with a missing face.
    if (before == wmf_E_None && api->err == wmf_E_BadFile && font && font->user_data &&
        !WMF_FONT_FTFACE(font))
        api->err = wmf_E_None;
}

float stringWidth(wmfAPI* api, wmfFont* font, char* str) {
    if (!font || !str)
        return 0;
    // libwmf's own measure works on the loaded face, so it is used only when there is one.
    if (WMF_FONT_FTFACE(font))
        return wmf_ipa_font_stringwidth(api, font, str);
    // Five characters count as 2.5 ems.
    return 0.5f * float(std::strlen(str)); // an average advance, in ems
}

// A nonzero result makes libwmf stop with wmf_E_UserExit, which playWmf reports as taking too
// long.
int status(void* context, float) {
    return static_cast<WmfDevice*>(context)->deadline.expired() ? 1 : 0;
}

std::mutex& wmfMutex() {
    // A local static is created once even when several threads arrive together.
    static std::mutex m;
    return m;
}

// Owns one libwmf instance.
struct WmfApi {
    wmfAPI* api = nullptr;
    // Releases the instance on each way out of playWmf, early returns included.
    ~WmfApi() {
        if (api)
            wmf_api_destroy(api);
    }
};

} // namespace

bool playWmf(const WmfPlan& plan, QImage& out, QString* error, const MetafileDrawSize& drawSize,
             QSize* ownSize) {
    // Held until the function returns, so metafiles are played one at a time across threads.
    std::lock_guard lock(wmfMutex());
    WmfDevice dev; // outlives the libwmf instance that points at it
    WmfApi holder;
    wmfAPI_Options options{};
    options.function = ipaSetup;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&holder.api, flags, &options) != wmf_E_None || !holder.api) {
        // Keeps the holder's destructor from destroying an instance that failed to start.
        holder.api = nullptr;
        fail(error, QStringLiteral("libwmf could not start"));
        return false;
    }
    wmfAPI* api = holder.api;
    // The font hooks are replaced before the scan, since measuring text may already call for a
    // font there.
    if (auto* fonts = static_cast<wmfFontData*>(api->font_data)) {
        fonts->map = mapFont;
        fonts->stringwidth = stringWidth;
    }
    QByteArray stream = plan.stream; // libwmf takes a non-const buffer
    // Calling data() on the copy detaches it, so the plan's own bytes stay untouched.
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(stream.data()), long(stream.size())) !=
        wmf_E_None) {
        fail(error, QStringLiteral("libwmf could not open the metafile"));
        return false;
    }
    // Set after the lock is taken, so the member's initial never-expiring deadline is replaced
    // only once this picture's turn has come.
    dev.deadline = DecodeDeadline();
    dev.text = haveGuiApplication();
    // Must precede the scan and the play, because callbacks reach their state through this
    // pointer.
    api->device_data = &dev;
    wmf_status_function(api, &dev, status);

    wmfD_Rect box{};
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
        // Only ever shrinks, with one factor for both axes: a box of 8192 x 2048 gets 0.5 and
        // becomes 4096 x 1024.
        const double shrink = std::min(1.0, kMaxGuessedSide / std::max(bw, bh));
        // The small subtraction stops rounding noise from adding a pixel: 4096.0000001 stays 4096.
        // A very thin drawing still gets one pixel.
        w = int(std::max(1.0, std::ceil(bw * shrink - 1e-6)));
        h = int(std::max(1.0, std::ceil(bh * shrink - 1e-6)));
        // Moves the box's top left corner to pixel (0, 0), as the drawing may start anywhere.
        dev.originX = box.TL.x;
        dev.originY = box.TL.y;
        dev.scaleX = dev.scaleY = shrink;
    }
    if (!sizeAcceptable(w, h, error))
        return false;
    const QSize draw = drawingSize(w, h, drawSize);
    // Multiplied in, because the scale may already hold the shrink from above: a picture 4000 wide
    // drawn at 1000 gets a further factor of 0.25.
    dev.scaleX *= double(draw.width()) / w;
    dev.scaleY *= double(draw.height()) / h;
    QImage image = whiteCanvas(draw.width(), draw.height());
    if (image.isNull()) {
        fail(error, QStringLiteral("out of memory for a %1 x %2 picture")
                        .arg(draw.width())
                        .arg(draw.height()));
        return false;
    }
    dev.width = draw.width();
    dev.height = draw.height();
    // For an 800 x 600 canvas this is 8 * 800 + 1024 = 7424 pixels, well outside the picture on
    // either side.
    dev.limit = 8.0 * std::max(dev.width, dev.height) + 1024;
    {
        FarFillDevice canvas(image, &image, dev.deadline);
        QPainter painter(&canvas);
        // A pixel is either painted or left alone, so raster operations do not meet half-blended
        // edges.
        painter.setRenderHint(QPainter::Antialiasing, false);
        dev.painter = &painter;
        const wmf_error_t played = wmf_play(api, 0, &box);
        // The painter is about to go; callbacks that arrive later, such as while the instance is
        // destroyed, must not find it.
        dev.painter = nullptr;
        painter.end();
        // The canvas can stop at the deadline while libwmf carries on and reports success, so both
        // are asked; a half-drawn picture is never handed out.
        if (played != wmf_E_None || canvas.expired()) {
            fail(error, played == wmf_E_UserExit || canvas.expired()
                            ? QStringLiteral("the metafile took too long to draw")
                            : QStringLiteral("libwmf could not play the metafile"));
            return false;
        }
    }
    // The caller's picture is touched only after everything has succeeded.
    out = std::move(image);
    // Reports the full size, even when the image itself was drawn smaller.
    if (ownSize)
        *ownSize = QSize(w, h);
    return true;
}

} // namespace vemra::metafile
