/*
 * Finds how a stored picture must be turned and turns it. webpOrientation walks a WebP's chunks to
 * its EXIF block and passes that to exifOrientation, which searches the first TIFF directory for
 * the orientation entry. exifTransformation maps the number found to Qt's flags, and
 * transformedImage applies such flags to pixels. Failures come out as 0, which maps to no turn, so
 * a picture with damaged metadata stays as stored.
 */
#include "images/ExifOrientation.h"

#include <QFile>
#include <QTransform>
#include <QtEndian>

namespace vemra {
namespace {

constexpr quint16 kOrientationTag = 0x0112;
constexpr quint16 kShortType = 3;
// An EXIF block worth reading is small; a larger chunk is cut, not trusted.
constexpr qsizetype kMostExifBytes = 1 << 16;

class TiffReader {
public:
    explicit TiffReader(QByteArrayView bytes)
        : m_bytes(bytes) {}
    // Must succeed before other reads, since it sets the byte order they use. Its 8-byte minimum
    // also covers the directory offset that exifOrientation reads at 4.
    bool setOrder() {
        if (m_bytes.size() < 8)
            return false;
        if (m_bytes.first(2) == "II")
            m_little = true;
        else if (m_bytes.first(2) == "MM")
            m_little = false;
        else
            return false;
        return u16(2) == 42;
    }
    bool has(qsizetype at, qsizetype n) const {
        // Subtracting n from the size, rather than adding it to `at`, keeps a huge offset from
        // overflowing.
        return at >= 0 && n >= 0 && at <= m_bytes.size() - n;
    }
    // Does no bounds check: callers establish the range first, through has() or setOrder().
    quint16 u16(qsizetype at) const {
        return m_little ? qFromLittleEndian<quint16>(m_bytes.data() + at)
                        : qFromBigEndian<quint16>(m_bytes.data() + at);
    }
    quint32 u32(qsizetype at) const {
        return m_little ? qFromLittleEndian<quint32>(m_bytes.data() + at)
                        : qFromBigEndian<quint32>(m_bytes.data() + at);
    }

private:
    QByteArrayView m_bytes;
    bool m_little = true;
};

} // namespace

int exifOrientation(QByteArrayView exif) {
    // The length is given because the literal holds zero bytes, where a plain conversion would
    // stop.
    if (exif.startsWith(QByteArrayView("Exif\0\0", 6)))
        exif = exif.sliced(6);
    TiffReader tiff(exif);
    if (!tiff.setOrder())
        return 0;
    const quint32 ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return 0;
    const int entries = tiff.u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with the directory at 8, entry 2 starts at 8
        // + 2 + 24 = 34.
        const qsizetype entry = qsizetype(ifd) + 2 + qsizetype(i) * 12;
        if (!tiff.has(entry, 12))
            return 0;
        if (tiff.u16(entry) != kOrientationTag)
            continue;
        if (tiff.u16(entry + 2) != kShortType || tiff.u32(entry + 4) != 1)
            return 0;
        // A short sits in the first two bytes of the 4-byte value field in either byte order;
        // reading all four would give 6 << 16 for a big-endian 6.
        const int value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 0;
    }
    return 0;
}

QImageIOHandler::Transformations exifTransformation(int orientation) {
    switch (orientation) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

int webpOrientation(QIODevice& file) {
    if (!file.seek(0))
        return 0;
    const QByteArray head = file.read(12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.sliced(8, 4) != "WEBP")
        return 0;
    // Chunks follow one another, each with its size; a damaged size ends the
    // walk at the end of the file.
    qint64 at = 12;
    for (int chunks = 0; chunks < 1024 && at + 8 <= file.size(); ++chunks) {
        if (!file.seek(at))
            return 0;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return 0;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("EXIF"))
            return exifOrientation(file.read(qMin<qint64>(size, kMostExifBytes)));
        // Chunks are padded to even length: one of size 5 at 12 puts the next at 12 + 8 + 5 + 1 =
        // 26. The 64-bit sum cannot wrap for a size near 4 GiB.
        at += 8 + qint64(size) + (size & 1);
    }
    return 0;
}

QImage transformedImage(const QImage& image, QImageIOHandler::Transformations turn) {
    QImage out = image;
    if (turn & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        out = out.mirrored(turn & QImageIOHandler::TransformationMirror,
                           turn & QImageIOHandler::TransformationFlip);
    // Rotate270 holds all three flags: both mirrorings make 180 degrees, and this quarter turn
    // adds 90.
    if (!out.isNull() && (turn & QImageIOHandler::TransformationRotate90))
        out = out.transformed(QTransform().rotate(90));
    return out;
}

} // namespace vemra
