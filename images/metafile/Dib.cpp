#include "images/metafile/MetafilePrivate.h"

#include "platform/BmpCodec.h"
#include "platform/ImageLimits.h"

#include <cstdlib>

namespace vemra::metafile {

QImage decodeDib(QByteArrayView dib, qint64& pixelBudget) {
    const std::optional<DibHeader> header = readDibHeader(dib);
    if (!header)
        return {};
    const qint64 width = header->width, height = std::abs(header->height);
    // libwmf keeps a bitmap's sides in 16 bits, and the picture it ends up
    // as has 32-bit pixels.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        width * height > pixelBudget || !imageFitsLimit(width, height, 32))
        return {};
    pixelBudget -= width * height;
    Bitmap bitmap;
    if (!readDib(dib, bitmap))
        return {};
    return bitmap.image().convertToFormat(QImage::Format_RGB32);
}

} // namespace vemra::metafile
