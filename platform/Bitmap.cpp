/*
 * Ties a pixel format label to a QImage layout and a bit depth. The label is taken as given:
 * assign() stores it without comparing it to the image, and BitmapBitCount() answers from it,
 * measuring rows only for pfDevice and pfCustom.
 */
#include "platform/Bitmap.h"

QImage::Format Bitmap::imageFormatFor(PixelFormat format) {
    switch (format) {
    case PixelFormat::pf1bit:
        return QImage::Format_Mono;
    case PixelFormat::pf4bit:
    case PixelFormat::pf8bit:
        return QImage::Format_Indexed8;
    case PixelFormat::pf15bit:
        return QImage::Format_RGB555;
    case PixelFormat::pf16bit:
        return QImage::Format_RGB16;
    case PixelFormat::pf24bit:
        return QImage::Format_BGR888;
    case PixelFormat::pf32bit:
        return QImage::Format_RGB32;
    case PixelFormat::pfDevice:
    case PixelFormat::pfCustom:
        break;
    }
    return QImage::Format_Invalid;
}

// Alpha and transparency settings stay as they were; clear() resets those too.
void Bitmap::assign(QImage image, PixelFormat format) {
    m_image = std::move(image);
    m_format = format;
}

std::optional<int> BitmapBitCount(const Bitmap& bitmap) {
    switch (bitmap.pixelFormat()) {
    case PixelFormat::pf1bit:
        return 1;
    case PixelFormat::pf4bit:
        return 4;
    case PixelFormat::pf8bit:
        return 8;
    case PixelFormat::pf15bit:
        return 15;
    case PixelFormat::pf16bit:
        return 16;
    case PixelFormat::pf24bit:
        return 24;
    case PixelFormat::pf32bit:
        return 32;
    case PixelFormat::pfDevice:
    case PixelFormat::pfCustom:
        break;
    }
    // Measured from the row distance, as for a bitmap whose layout is its own.
    if (bitmap.height() < 2 || bitmap.width() == 0)
        return std::nullopt;
    const auto stride =
        static_cast<quint32>(bitmap.image().constScanLine(1) - bitmap.image().constScanLine(0));
    // Whole-number division comes before the multiplication, which drops small padding: three
    // 16-bit pixels fill a row of 8 bytes, 8 / 3 gives 2, and the result is 16.
    return static_cast<int>(stride / static_cast<quint32>(bitmap.width()) * 8);
}
