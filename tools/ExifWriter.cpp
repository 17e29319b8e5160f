/*
 * Wraps an orientation in an EXIF block, splices a block into finished JPEG or WebP bytes without
 * decoding them, and turns pixels to match. Input the splicing cannot extend gives an empty array.
 * For a photo that shows upright, the block and the pixel turn need the same orientation.
 */
#include "tools/ExifWriter.h"

#include <QTransform>
#include <QtEndian>

namespace {

void put16(QByteArray& out, quint16 v, bool big) {
    char b[2];
    big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v, bool big) {
    char b[4];
    big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray riffChunk(const char* fourcc, const QByteArray& data) {
    QByteArray chunk(fourcc, 4);
    put32(chunk, quint32(data.size()), false);
    chunk += data;
    // Chunks start at even offsets; the pad byte is not counted in the size field, so 5 bytes of
    // data take 8 + 5 + 1 = 14.
    if (data.size() & 1)
        chunk += '\0';
    return chunk;
}

} // namespace

QByteArray exifOrientationBlock(int orientation, bool bigEndian) {
    QByteArray tiff(bigEndian ? "MM" : "II", 2);
    put16(tiff, 42, bigEndian);
    put32(tiff, 8, bigEndian); // the first directory right after the header
    put16(tiff, 1, bigEndian); // one entry
    put16(tiff, 0x0112, bigEndian);
    put16(tiff, 3, bigEndian); // SHORT
    put32(tiff, 1, bigEndian);
    put16(tiff, quint16(orientation), bigEndian);
    // The SHORT fills only half of the four-byte value field.
    put16(tiff, 0, bigEndian);
    put32(tiff, 0, bigEndian); // no next directory
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray jpegWithExif(const QByteArray& jpeg, const QByteArray& exif) {
    if (!jpeg.startsWith("\xFF\xD8"))
        return {};
    QByteArray app1("\xFF\xE1", 2);
    // The length includes its own two bytes and is big-endian whatever order the block uses; 16
    // bits leave room for at most 65533 bytes of `exif`.
    put16(app1, quint16(exif.size() + 2), true);
    return jpeg.left(2) + app1 + exif + jpeg.mid(2);
}

QByteArray webpWithExif(const QByteArray& webp, const QByteArray& exif, QSize size) {
    if (webp.size() < 20 || !webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP" ||
        webp.mid(12, 4) == "VP8X")
        return {};
    QByteArray vp8x;
    vp8x += char(0x08); // the EXIF flag
    vp8x += QByteArray(3, '\0');
    // A width of 640 is stored as 639, bytes 7F 02 00.
    for (int v : {size.width() - 1, size.height() - 1}) // 24 bits, little-endian
        for (int shift : {0, 8, 16})
            vp8x += char((v >> shift) & 0xFF);
    // VP8X has to come first; the original chunks follow without their 12-byte file header.
    const QByteArray body = riffChunk("VP8X", vp8x) + webp.mid(12) + riffChunk("EXIF", exif);
    QByteArray out("RIFF", 4);
    put32(out, quint32(body.size() + 4), false);
    return out + "WEBP" + body;
}

QImage storedForOrientation(const QImage& upright, int orientation) {
    const auto quarter = [](const QImage& image, int degrees) {
        return image.transformed(QTransform().rotate(degrees));
    };
    // Orientation 6 is shown by a turn of 90 degrees clockwise, so storing it turns 270. Cases 5
    // to 8 swap width and height.
    switch (orientation) {
    case 2:
        return upright.mirrored(true, false);
    case 3:
        return quarter(upright, 180);
    case 4:
        return upright.mirrored(false, true);
    case 5:
        return quarter(upright, 90).mirrored(true, false);
    case 6:
        return quarter(upright, 270);
    case 7:
        return quarter(upright, 270).mirrored(true, false);
    case 8:
        return quarter(upright, 90);
    default:
        return upright;
    }
}
