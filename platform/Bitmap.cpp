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

PixelFormat Bitmap::formatOf(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_Mono:
        return PixelFormat::pf1bit;
    case QImage::Format_Indexed8:
        return PixelFormat::pf8bit; // a 4-bit picture is told apart only by its loader
    case QImage::Format_RGB555:
        return PixelFormat::pf15bit;
    case QImage::Format_RGB16:
        return PixelFormat::pf16bit;
    case QImage::Format_BGR888:
        return PixelFormat::pf24bit;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return PixelFormat::pf32bit;
    default:
        return PixelFormat::pfDevice;
    }
}

void Bitmap::assign(QImage image, PixelFormat format) {
    m_image = std::move(image);
    m_format = format;
}

void Bitmap::setPixelFormat(PixelFormat format) {
    const QImage::Format target = imageFormatFor(format);
    if (target != QImage::Format_Invalid && !m_image.isNull()) {
        const bool keepAlpha = format == PixelFormat::pf32bit && m_image.hasAlphaChannel();
        const QImage::Format wanted = keepAlpha ? QImage::Format_ARGB32 : target;
        if (m_image.format() != wanted) {
            if (format == PixelFormat::pf4bit)
                m_image = m_image.convertToFormat(wanted, Qt::ThresholdDither);
            else
                m_image = m_image.convertToFormat(wanted);
        }
        if (format == PixelFormat::pf4bit && m_image.colorCount() > 16) {
            // Reduce to a 16-colour table the way a 4-bit device would.
            QList<QRgb> table;
            for (int i = 0; i < 16; ++i) {
                const int r = (i & 1) ? 255 : 0, g = (i & 2) ? 255 : 0, b = (i & 4) ? 255 : 0;
                const int k = (i & 8) ? 1 : 2;
                table << qRgb(r / k, g / k, b / k);
            }
            m_image = m_image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
        }
    }
    m_format = format;
}

void Bitmap::setSize(int w, int h) {
    if (w == width() && h == height())
        return;
    QImage::Format layout = m_image.isNull() ? imageFormatFor(m_format) : m_image.format();
    if (layout == QImage::Format_Invalid)
        layout = QImage::Format_RGB32;
    QImage resized(qMax(w, 0), qMax(h, 0), layout);
    if (w <= 0 || h <= 0) {
        m_image = QImage();
        return;
    }
    if (resized.isNull())
        return; // out of memory: the caller sees the old size
    if (layout == QImage::Format_Indexed8 || layout == QImage::Format_Mono) {
        QList<QRgb> table = m_image.colorTable();
        if (table.isEmpty())
            table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        resized.setColorTable(table);
        resized.fill(0);
    } else {
        resized.fill(Qt::black);
    }
    m_image = std::move(resized);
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
    return static_cast<int>(stride / static_cast<quint32>(bitmap.width()) * 8);
}
