#pragma once

#include "platform/Bitmap.h"
#include "platform/Rect.h"
#include "platform/SpanRegion.h"

#include <QImage>
#include <QList>
#include <QRect>

#include <optional>

namespace vemra {

// What the show draws with: the window's content (an RGB32 image in window
// coordinates, owned by whoever presents it), an optional clip, and the area
// changed since the last presentation. Every operation marks what it changed
// and leaves the rest of the image alone.
class DrawingSurface {
public:
    explicit DrawingSurface(QImage& image)
        : m_image(image) {}

    // A black RGB32 image of `size`, the content of a new surface; null when
    // memory runs out.
    static QImage blackImage(QSize size);

    QImage& image() { return m_image; }
    const QImage& image() const { return m_image; }

    void fillBlack(const TRect& r);
    // The whole picture with its top-left pixel at (x, y), replacing what is there.
    void drawPicture(const QImage& picture, int x, int y);
    // Copies the picture rectangle r (picture coordinates) to the same place
    // relative to (x, y); the part outside the picture is left alone, and so
    // is everything outside the clip, when one is set.
    void revealRect(const QImage& picture, int x, int y, const TRect& r);
    // The whole picture over what the surface shows, at opacity alpha/255.
    void blendPicture(const QImage& picture, int x, int y, int alpha);
    // A bitmap drawn unscaled with its top-left pixel at (x, y); an indexed
    // one with `colors` in place of its own table when given.
    void copyBitmap(const Bitmap& bitmap, int x, int y, const QList<QRgb>& colors = {});

    void setClip(SpanRegion region) { m_clip = std::move(region); }
    void clearClip() { m_clip.reset(); }

    void markDirty(const QRect& r);
    // Everything drawn since the last call, to be put on the screen.
    QRect takeDirtyArea();

private:
    QImage& m_image;
    QRect m_dirty;
    std::optional<SpanRegion> m_clip;
};

} // namespace vemra
