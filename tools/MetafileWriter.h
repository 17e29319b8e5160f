#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>

#include <optional>

// Hand-built Windows metafiles for tests, fuzz seeds and demos. Both draw the
// same scene, placed in fractions of the picture so that any size works and a
// renderer can be checked pixel by pixel (see sampleScene below): a rectangle,
// an ellipse and a triangle, each filled with a solid colour of its own and
// outlined by a black pen, and a black horizontal line; the WMF also writes a
// short text under the ellipse.

// A placeable WMF of widthPx x heightPx at 96 dpi: logical units are twips
// (inch = 1440), so the bounding box is 15 units a pixel; sides up to 2184
// pixels fit the 16-bit coordinates.
QByteArray makeSampleWmf(int widthPx, int heightPx);

// An EMF of widthPx x heightPx: rclFrame is set so that it comes out at that
// size at 96 dpi, and the records draw in pixels (MM_TEXT on a 96-dpi
// reference device).
QByteArray makeSampleEmf(int widthPx, int heightPx);

// An EMF of widthPx x heightPx drawing `rectangles` rectangles over the
// whole picture with the default pen and brush: little to read, much to draw.
QByteArray makeRectanglesEmf(int widthPx, int heightPx, int rectangles);

// One shape on a white picture, for checking where a renderer puts outlines
// and how wide it draws pens. Points are in pixels and may lie far outside
// the picture; a WMF holds them in 16 bits (-32768 to 32767).
struct MetafileShape {
    QList<QPoint> points;
    bool closed = true;           // a polygon, else a polyline
    std::optional<unsigned> fill; // 0xRRGGBB; none: hollow
    int penWidth = 1;             // in pixels; 0: no pen
    unsigned penColor = 0x000000;
    // EMF only: the pen made with EXTCREATEPEN (a geometric pen) rather than
    // CREATEPEN.
    bool extendedPen = false;
};

// A placeable WMF of widthPx x heightPx at 96 dpi, one logical unit a pixel.
QByteArray makeShapeWmf(int widthPx, int heightPx, const MetafileShape& shape);
// An EMF of widthPx x heightPx drawing in pixels, as makeSampleEmf.
QByteArray makeShapeEmf(int widthPx, int heightPx, const MetafileShape& shape);

namespace sampleScene {
// Colours as 0xRRGGBB.
constexpr unsigned rectColor = 0xC81E1E;
constexpr unsigned ellipseColor = 0x1E3CC8;
constexpr unsigned polygonColor = 0x1EA03C;
constexpr unsigned textColor = 0x000000;

// Left, top, right, bottom as fractions of the width and height.
constexpr double rect[4] = {0.05, 0.05, 0.45, 0.45};
constexpr double ellipse[4] = {0.55, 0.05, 0.95, 0.45};
// The triangle's corners, x and y.
constexpr double triangle[3][2] = {{0.10, 0.90}, {0.30, 0.55}, {0.50, 0.90}};
// The line runs from (x0, y) to (x1, y).
constexpr double line[3] = {0.55, 0.95, 0.60};
// Top-left corner of the text and its height.
constexpr double text[3] = {0.60, 0.70, 0.12};
constexpr char textString[] = "Vemra";
} // namespace sampleScene
