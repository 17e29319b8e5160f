// libFuzzer target for the BMP reader: whatever readBmp accepts must survive
// writeBmp and read back as the same picture.

#include "platform/BmpCodec.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

// RLE is the one layout where a few bytes may legitimately ask for a picture
// of hundreds of megabytes. That is allowed (the size limit is tested
// elsewhere) but would make each run slow, so such inputs are skipped here.
bool hugeRle(const uint8_t* data, size_t size) {
    if (size < 34)
        return false;
    const quint32 dibSize = qFromLittleEndian<quint32>(data + 14);
    if (dibSize < 40)
        return false;
    const quint32 compression = qFromLittleEndian<quint32>(data + 30);
    if (compression != 1 && compression != 2)
        return false;
    const qint64 w = qAbs(qint64(qFromLittleEndian<qint32>(data + 18)));
    const qint64 h = qAbs(qint64(qFromLittleEndian<qint32>(data + 22)));
    return w * h > (qint64(1) << 20);
}

bool samePicture(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    if (a.image().format() == QImage::Format_Indexed8 || a.image().format() == QImage::Format_Mono)
        return a.image() == b.image() && a.colorTable() == b.colorTable();
    return a.image().convertToFormat(QImage::Format_ARGB32) ==
           b.image().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (hugeRle(data, size))
        return 0;
    Bitmap bitmap;
    QString error;
    if (!readBmp(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), bitmap,
                 &error)) {
        if (error.isEmpty())
            std::abort(); // every refusal says why
        return 0;
    }
    const QByteArray file = writeBmp(bitmap);
    if (file.isEmpty())
        std::abort();
    Bitmap again;
    if (!readBmp(file, again))
        std::abort();
    const PixelFormat expected =
        bitmap.pixelFormat() == PixelFormat::pfCustom ? PixelFormat::pf32bit : bitmap.pixelFormat();
    if (again.pixelFormat() != expected || !samePicture(bitmap, again))
        std::abort();
    return 0;
}
