#pragma once

#include "platform/Rect.h"
#include "platform/SpanRegion.h"

#include <QPolygon>
#include <QRect>

#include <optional>
#include <vector>

namespace vemra {

// The geometry of the transitions, apart from any drawing, so that it can be
// checked to the pixel. W x H is the picture, S the last step, c the step
// (1..S). Rectangles are in picture coordinates; shapes in window
// coordinates, with the picture's top-left pixel at (x, y).

// hw and hh: the half sizes, an odd pixel counted to the first half.
inline int halfUp(int n) {
    return (n + 1) / 2;
}
// ⌈a / S⌉ for the non-negative values the effects use.
inline int ceilDiv(int a, int s) {
    return (a + s - 1) / s;
}

// The rectangles effects 2 to 6 and 8 reveal at step c, in drawing order.
std::vector<TRect> stripeRects(int effect, int W, int H, int S, int c);

// The opacity of effect 7's blend at step c (255 at the last step).
int fadeOpacity(int c, int S);

// A clipping shape: an ellipse inscribed in `box`, or a polygon filled by the
// even-odd rule. Every shape is rasterised by one rule, a pixel belongs to it
// when its centre lies inside, so the ring between two steps' shapes tiles
// with the rings before and after it, neither overlapping nor leaving gaps.
struct Shape {
    bool ellipse = false;
    QRect box;
    QPolygon polygon;
    SpanRegion spans() const;
    friend bool operator==(const Shape&, const Shape&) = default;
};

// One clipped copy: the picture rectangle `reveal` copied through `now`, or
// through the ring `now` XOR `before` when there is a shape before.
struct ShapeReveal {
    Shape now;
    std::optional<Shape> before;
    TRect reveal;
};

// The clipped copies effects 9 to 13 make at step c, in drawing order.
std::vector<ShapeReveal> shapeReveals(int effect, int W, int H, int S, int x, int y, int c);

// Effect 1's cells: 5 x 5 pixels, counted row by row.
struct CellGrid {
    int cols = 0;
    int rows = 0;
    int count = 0;
    int perStep = 0;
};
CellGrid cellGridFor(int W, int H, int S);
TRect cellRect(const CellGrid& grid, int n);

} // namespace vemra
