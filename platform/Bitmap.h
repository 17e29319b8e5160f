#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// The pixel layouts a picture can have, as the loaders report them.
enum class PixelFormat {
    pfDevice, // whatever the screen uses; a QImage format with no layout of its own here
    pf1bit,   // QImage::Format_Mono (most significant bit first, as in BMP files)
    pf4bit,   // QImage::Format_Indexed8 holding at most 16 colours, one byte a pixel
    pf8bit,   // QImage::Format_Indexed8
    pf15bit,  // QImage::Format_RGB555
    pf16bit,  // QImage::Format_RGB16
    pf24bit,  // QImage::Format_BGR888 (blue, green, red in memory)
    pf32bit,  // QImage::Format_RGB32 or Format_ARGB32 (blue, green, red, alpha in memory)
    pfCustom, // a layout the file defined itself (unusual bit fields)
};

// How the fourth byte of a pf32bit picture is to be taken.
enum class AlphaFormat { afIgnored, afDefined };

// A picture in memory: a QImage plus the pixel format the file gave it, which
// QImage alone cannot tell (4-bit pictures and unusual bit fields have no
// QImage format of their own).
class Bitmap {
public:
    Bitmap() = default;

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    bool empty() const { return m_image.isNull(); }

    PixelFormat pixelFormat() const { return m_format; }

    // Row y, top row 0. Valid while the bitmap is not resized or reformatted.
    uchar* scanLine(int y) { return m_image.scanLine(y); }
    const uchar* scanLine(int y) const { return m_image.constScanLine(y); }
    qsizetype rowStride() const { return m_image.bytesPerLine(); }

    QList<QRgb> colorTable() const { return m_image.colorTable(); }
    void setColorTable(const QList<QRgb>& colors) { m_image.setColorTable(colors); }

    AlphaFormat alphaFormat() const { return m_alpha; }
    void setAlphaFormat(AlphaFormat alpha) { m_alpha = alpha; }
    bool transparent() const { return m_transparent; }
    void setTransparent(bool on) { m_transparent = on; }
    QRgb transparentColor() const { return m_transparentColor; }
    void setTransparentColor(QRgb c) { m_transparentColor = c; }

    // Frees the picture: an empty bitmap with default properties.
    void clear() { *this = Bitmap(); }
    // Takes `image` as the content, labelled with `format`. The image must be
    // in the layout the label names (see PixelFormat); pfDevice and pfCustom
    // accept any layout.
    void assign(QImage image, PixelFormat format);

    const QImage& image() const { return m_image; }
    QImage& image() { return m_image; }

    // The QImage layout that holds `format`; Format_Invalid for pfDevice and pfCustom.
    static QImage::Format imageFormatFor(PixelFormat format);

private:
    QImage m_image;
    PixelFormat m_format = PixelFormat::pfDevice;
    AlphaFormat m_alpha = AlphaFormat::afIgnored;
    bool m_transparent = false;
    QRgb m_transparentColor = 0;
};

// Bits per pixel of a bitmap: the format's own number, or for pfDevice and
// pfCustom the distance between two rows in bits divided by the width.
// nullopt (the original raised an error) for such a bitmap with fewer than
// two rows or no width.
std::optional<int> BitmapBitCount(const Bitmap& bitmap);
