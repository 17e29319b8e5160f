/*
 * Works out which parts of a picture a transition touches at step c of S, without drawing
 * anything. Stripe effects get plain rectangles, growing effects get shapes with the shape of the
 * step before, and the cell effect gets a grid of 5 by 5 squares. Shape::spans turns a shape into
 * runs of pixels, row by row. Nothing is kept between calls, so a step can be computed by itself.
 * S must be above zero, and rectangles are not clipped, so they may reach outside the picture.
 */
#include "effects/EffectGeometry.h"

#include <algorithm>
#include <cmath>

namespace vemra {

namespace {

// A picture rectangle given by its edges, right and bottom exclusive.
TRect R(int l, int t, int r, int b) {
    return {l, t, r, b};
}

// The edges are exclusive on the right and bottom, but a QRect built from two corners includes
// both, hence the - 1: edges 0 and 10 give a width of 10.
Shape ellipse(int l, int t, int r, int b) {
    Shape s;
    s.ellipse = true;
    s.box = QRect(QPoint(l, t), QPoint(r - 1, b - 1));
    return s;
}

Shape polygon(std::initializer_list<QPoint> points) {
    Shape s;
    s.polygon = QPolygon(QList<QPoint>(points));
    return s;
}

} // namespace

namespace {
// The first pixel whose centre lies at or right of x.
int firstPixelFrom(double x) {
    // A centre exactly on x counts as inside: 3.5 gives 3, 3.6 gives 4. Used for both ends of a
    // run, this makes the right end exclusive, so shapes that share an edge neither overlap nor
    // leave a gap.
    return static_cast<int>(std::ceil(x - 0.5));
}
} // namespace

// Samples each pixel row at its centre, y + 0.5, and appends start and end pairs straight to the
// region's own bounds. Each row is closed with endRow, even when it is empty, since the rows are
// only told apart by their order.
SpanRegion Shape::spans() const {
    if (ellipse) {
        if (box.width() <= 0 || box.height() <= 0)
            return {};
        const double cx = box.left() + box.width() / 2.0, cy = box.top() + box.height() / 2.0;
        const double a = box.width() / 2.0, b = box.height() / 2.0;
        SpanRegion out(box.top());
        std::vector<int>& runs = out.bounds();
        runs.reserve(size_t(box.height()) * 2);
        for (int y = box.top(); y <= box.bottom(); ++y) {
            // For a box of 4 by 4 at 0,0 the top row has dy = -0.75 and dx = 1.32, so the run goes
            // from 0.68 to 3.32 and covers pixels 1 and 2; the next row covers all four.
            const double dy = (y + 0.5 - cy) / b;
            const double q = 1.0 - dy * dy;
            if (q > 0) {
                const double dx = a * std::sqrt(q);
                const int x0 = firstPixelFrom(cx - dx), x1 = firstPixelFrom(cx + dx);
                if (x1 > x0) {
                    runs.push_back(x0);
                    runs.push_back(x1);
                }
            }
            out.endRow();
        }
        return out;
    }
    if (polygon.size() < 3)
        return {};
    const QRect bounds = polygon.boundingRect();
    SpanRegion out(bounds.top());
    std::vector<int>& runs = out.bounds();
    std::vector<double> crossings;
    // The bounding box includes the lowest corner's own row. Its centre lies below the whole
    // polygon, so that last row comes out empty.
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (qsizetype i = 0; i < polygon.size(); ++i) {
            // The modulo joins the last corner to the first. A level edge passes neither half of
            // the test below, so the division by its height of zero is not reached.
            const QPoint p = polygon[i], q = polygon[(i + 1) % polygon.size()];
            // Half-open in y, so a vertex on the sampling line counts once.
            if ((p.y() <= yc && yc < q.y()) || (q.y() <= yc && yc < p.y()))
                crossings.push_back(p.x() + (yc - p.y()) * (q.x() - p.x()) / double(q.y() - p.y()));
        }
        // Edges are met in corner order, not from left to right. Once sorted, each pair of
        // crossings encloses a stretch of the inside.
        std::sort(crossings.begin(), crossings.end());
        // Keeps the joining below within this row; otherwise a run could be merged into the last
        // one of the row above.
        const size_t rowBegin = runs.size();
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int x0 = firstPixelFrom(crossings[i]), x1 = firstPixelFrom(crossings[i + 1]);
            if (x1 > x0) {
                if (runs.size() > rowBegin && runs.back() == x0)
                    runs.back() = x1; // touching runs join
                else {
                    runs.push_back(x0);
                    runs.push_back(x1);
                }
            }
        }
        out.endRow();
    }
    return out;
}

// The rectangles for step c, counted from 1, in the picture's own coordinates. They may overlap
// one another. An effect not handled here gives an empty list.
std::vector<TRect> stripeRects(int effect, int W, int H, int S, int c) {
    std::vector<TRect> rects;
    const int hw = halfUp(W), hh = halfUp(H);
    switch (effect) {
    case 2: {
        // Twenty bands, each filled from its top by r rows a step. With H = 1080 and S = 27, B is
        // 54 and r is 2: step 1 covers rows 0 and 1 of each band, step 27 rows 52 and 53.
        const int B = (H + 19) / 20, r = ceilDiv(B, S);
        for (int k = 0; k < 20; ++k)
            rects.push_back(R(0, (c - 1) * r + k * B, W, c * r + k * B));
        break;
    }
    case 3: {
        // Ten strips of B already span half the width, so those from k = 10 on start at least hw
        // away from the middle.
        const int B = (hw + 9) / 10, s = ceilDiv(B, S);
        for (int k = 0; k < 20; ++k) {
            rects.push_back(R(hw + k * B + (c - 1) * s, 0, hw + k * B + c * s, H));
            const int left = hw - k * B - (c - 1) * s;
            rects.push_back(R(left, 0, left + s, H));
        }
        break;
    }
    case 4: {
        // d is how far the front has moved from the middle. The stretch g of this step is laid as
        // twenty slices side by side, v being rounded up so that they cover it: g = 40 gives
        // slices of 2, g = 41 slices of 3 that run on into the next stretch.
        const int g = ceilDiv(hw, S), v = (g + 19) / 20, d = g * (c - 1);
        for (int k = 0; k < 20; ++k) {
            rects.push_back(R(hw + d + k * v, 0, hw + d + k * v + v, H));
            rects.push_back(R(hw - d - k * v, 0, hw - d - k * v + v, H));
        }
        break;
    }
    case 5: {
        const int g = ceilDiv(hh, S), v = (g + 19) / 20, d = g * (c - 1);
        for (int k = 0; k < 20; ++k) {
            rects.push_back(R(0, hh + d + k * v, W, hh + d + k * v + v));
            rects.push_back(R(0, hh - d - k * v, W, hh - d - k * v + v));
        }
        break;
    }
    case 6: {
        // Effects 4 and 5 at once, each direction with its own step: 80 rectangles.
        const int gx = ceilDiv(hw, S), vx = (gx + 19) / 20, dx = gx * (c - 1);
        const int gy = ceilDiv(hh, S), vy = (gy + 19) / 20, dy = gy * (c - 1);
        for (int k = 0; k < 20; ++k) {
            rects.push_back(R(hw + dx + k * vx, 0, hw + dx + k * vx + vx, H));
            rects.push_back(R(hw - dx - k * vx, 0, hw - dx - k * vx + vx, H));
            rects.push_back(R(0, hh + dy + k * vy, W, hh + dy + k * vy + vy));
            rects.push_back(R(0, hh - dy - k * vy, W, hh - dy - k * vy + vy));
        }
        break;
    }
    case 8: {
        const int gx = (hw + 19) / 20, gy = (hh + 19) / 20;
        const int sx = ceilDiv(gx, S), sy = ceilDiv(gy, S);
        // Twenty nested frames around the middle, gx and gy apart, each moving outwards by sx and
        // sy a step. l, t, e and f are the outer edges, q and p the near sides of the right and
        // bottom bars. The four bars overlap at the corners.
        for (int k = 0; k < 20; ++k) {
            const int l = hw - (c - 1) * sx - k * gx, t = hh - (c - 1) * sy - k * gy;
            const int e = hw + (c - 1) * sx + k * gx + 1, f = hh + (c - 1) * sy + k * gy + 1;
            const int q = hw + (c - 2) * sx + k * gx, p = hh + (c - 2) * sy + k * gy;
            rects.push_back(R(l, t, e, t + sy));
            rects.push_back(R(q, t, q + sx, f));
            rects.push_back(R(l, p, e, p + sy));
            rects.push_back(R(l, t, l + sx, f));
        }
        break;
    }
    default:
        break;
    }
    return rects;
}

// The power keeps the start of the fade slow: halfway, 0.5 to the power 1.8 is 0.287, which gives
// 73 and not 127. The last step is set outright and so is exactly 255.
int fadeOpacity(int c, int S) {
    if (c == S)
        return 255;
    return static_cast<int>(255.0 * std::pow(static_cast<double>(c) / static_cast<double>(S), 1.8));
}

// The shapes are placed by the picture's position x, y, while the reveal rectangles are relative
// to the picture itself. The two must not be mixed.
std::vector<ShapeReveal> shapeReveals(int effect, int W, int H, int S, int x, int y, int c) {
    std::vector<ShapeReveal> out;
    const int hw = halfUp(W), hh = halfUp(H);
    const int cx = x + hw, cy = y + hh;
    const int X0 = x, X1 = x + W, Y0 = y, Y1 = y + H;
    const TRect whole{0, 0, W, H};
    // Effects 9 to 12 use the lone shape at step 1; effect 13 rings from the start.
    auto add = [&](auto&& shapeAt, TRect reveal, bool ringAtFirst) {
        ShapeReveal r{shapeAt(c), std::nullopt, reveal};
        // With the shape of the step before, a caller can confine itself to the ring between the
        // two.
        if (c >= 2 || ringAtFirst)
            r.before = shapeAt(c - 1);
        out.push_back(std::move(r));
    };
    switch (effect) {
    case 9: {
        // The half axes grow by 1.42 times the step towards the picture's edges, cut to whole
        // pixels: 40 becomes 56. The reveal rectangle is the ellipse's own box.
        const int lx = static_cast<int>(ceilDiv(hw, S) * 1.42),
                  ly = static_cast<int>(ceilDiv(hh, S) * 1.42);
        add([&](int n) { return ellipse(cx - lx * n, cy - ly * n, cx + lx * n, cy + ly * n); },
            R(hw - lx * c, hh - ly * c, hw + lx * c, hh + ly * c), false);
        break;
    }
    case 10: {
        // A diamond reaches the corners of a picture only when its half diagonals are twice the
        // half width and half height, so the steps are taken from those.
        const int gx = ceilDiv(2 * hw, S), gy = ceilDiv(2 * hh, S);
        add(
            [&](int n) {
                return polygon(
                    {{cx - gx * n, cy}, {cx, cy - gy * n}, {cx + gx * n, cy}, {cx, cy + gy * n}});
            },
            R(hw - gx * c, hh - gy * c, hw + gx * c, hh + gy * c), false);
        break;
    }
    case 11: {
        // Triangles standing on the right and left edges, their tips moving towards the opposite
        // side. With a half base of H and a reach of W, each still extends W / 2 along the top and
        // bottom rows, where the two meet.
        const int gx = ceilDiv(W, S), gy = ceilDiv(H, S);
        add(
            [&](int n) {
                return polygon({{X1, cy - gy * n}, {X1 - gx * n, cy}, {X1, cy + gy * n}});
            },
            whole, false);
        add(
            [&](int n) {
                return polygon({{X0, cy - gy * n}, {X0 + gx * n, cy}, {X0, cy + gy * n}});
            },
            whole, false);
        break;
    }
    case 12: {
        const int gx = ceilDiv(W, S), gy = ceilDiv(H, S);
        add(
            [&](int n) {
                return polygon({{cx - gx * n, Y1}, {cx, Y1 - gy * n}, {cx + gx * n, Y1}});
            },
            whole, false);
        add(
            [&](int n) {
                return polygon({{cx - gx * n, Y0}, {cx, Y0 + gy * n}, {cx + gx * n, Y0}});
            },
            whole, false);
        break;
    }
    case 13: {
        // Here the triangles shrink. At n = 0 their four tips meet in the middle and they fill the
        // picture; each step draws the tips back towards the edges. Step 1 therefore needs the
        // shape at 0 to have a ring at all.
        const int gx = ceilDiv(hw, S), gy = ceilDiv(hh, S);
        add([&](int n) { return polygon({{X1, Y0}, {cx + gx * n, cy}, {X1, Y1}}); }, whole, true);
        add([&](int n) { return polygon({{X0, Y0}, {cx - gx * n, cy}, {X0, Y1}}); }, whole, true);
        add([&](int n) { return polygon({{X0, Y1}, {cx, cy + gy * n}, {X1, Y1}}); }, whole, true);
        add([&](int n) { return polygon({{X0, Y0}, {cx, cy - gy * n}, {X1, Y0}}); }, whole, true);
        break;
    }
    default:
        break;
    }
    return out;
}

// Columns, rows and cells per step are rounded up. A picture of 12 by 7 has 3 columns and 2 rows,
// 6 cells; with S = 4 that is 2 a step, used up after three steps. A size of zero still gets two
// cells.
CellGrid cellGridFor(int W, int H, int S) {
    CellGrid g;
    g.cols = W == 0 ? 2 : (W + 4) / 5;
    g.rows = H == 0 ? 2 : (H + 4) / 5;
    g.count = g.cols * g.rows;
    g.perStep = (g.count + S - 1) / S;
    return g;
}

// Cells count along the rows from 0. In that grid cell 5 is column 2, row 1, so its square runs
// from 10,5 to 15,10 and past the picture's edge.
TRect cellRect(const CellGrid& grid, int n) {
    const int l = 5 * (n % grid.cols), t = 5 * (n / grid.cols);
    return {l, t, l + 5, t + 5};
}

} // namespace vemra
