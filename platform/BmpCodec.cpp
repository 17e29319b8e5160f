#include "platform/BmpCodec.h"

#include "platform/ImageLimits.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr qint64 kFileHeaderSize = 14;
// File header, the largest info header and the masks that may follow a short one.
constexpr qint64 kMaxHeadBytes = kFileHeaderSize + 124 + 16;
// What readBmpFile reads beyond the extent the headers account for.
constexpr qint64 kReadSlack = 64 * 1024;

enum Compression : quint32 {
    BiRgb = 0,
    BiRle8 = 1,
    BiRle4 = 2,
    BiBitFields = 3,
    BiJpeg = 4,
    BiPng = 5,
    BiAlphaBitFields = 6,
};

constexpr bool kLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

quint16 u16(const uchar* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const uchar* p) {
    return qFromLittleEndian<quint32>(p);
}
qint32 s32(const uchar* p) {
    return qFromLittleEndian<qint32>(p);
}

bool fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

struct Masks {
    quint32 r = 0, g = 0, b = 0, a = 0;
};

// Everything the headers say, checked against itself but not yet against the
// size of the pixel data.
struct Header {
    qint64 dibSize = 0;
    qint64 width = 0;
    qint64 height = 0; // always positive; see topDown
    bool topDown = false;
    int bitCount = 0;
    quint32 compression = BiRgb;
    Masks masks;
    qint64 offBits = 0;
    qint64 paletteStart = 0; // right after the headers and masks
    qint64 paletteEntry = 4; // bytes a colour table entry takes
    qint64 declaredColors = 0;

    bool rle() const { return compression == BiRle8 || compression == BiRle4; }
    bool bitFields() const { return compression == BiBitFields || compression == BiAlphaBitFields; }
    // Bytes of one stored row, padded to whole 32-bit words.
    qint64 stride() const { return (width * bitCount + 31) / 32 * 4; }
    // The last row may lack its padding: some writers leave it out.
    qint64 plainPixelBytes() const { return stride() * (height - 1) + (width * bitCount + 7) / 8; }
    // The most an RLE stream for this size can sensibly take: two bytes a
    // pixel (runs of one), an end-of-line per row and the end marker.
    qint64 rleStreamBound() const { return 2 * width * height + 2 * height + 2; }
};

bool maskContiguous(quint32 mask) {
    if (mask == 0)
        return true;
    const quint32 shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

// The bits per pixel of the QImage layout a file decodes into.
int decodedBits(int fileBits) {
    switch (fileBits) {
    case 1:
        return 1;
    case 4:
    case 8:
        return 8;
    default:
        return fileBits;
    }
}

// The info header's fields; `dib` holds at least the size its first field
// gives, which is 12 or 16 and more.
DibHeader infoFields(const uchar* dib) {
    DibHeader info;
    info.size = u32(dib);
    if (info.size == 12) {
        info.width = u16(dib + 4);
        info.height = u16(dib + 6);
        info.planes = u16(dib + 8);
        info.bitCount = u16(dib + 10);
        return info;
    }
    info.width = s32(dib + 4);
    info.height = s32(dib + 8);
    info.planes = u16(dib + 12);
    info.bitCount = u16(dib + 14);
    if (info.size >= 40) {
        info.compression = u32(dib + 16);
        info.colorsUsed = u32(dib + 32);
    }
    return info;
}

bool parseHeader(QByteArrayView data, Header& h, QString* error) {
    const auto* d = reinterpret_cast<const uchar*>(data.data());
    const qint64 size = data.size();
    if (size < kFileHeaderSize + 4)
        return fail(error, QStringLiteral("too short for a BMP file"));
    if (d[0] != 'B' || d[1] != 'M')
        return fail(error, QStringLiteral("not a BMP file (no \"BM\" signature)"));
    h.offBits = u32(d + 10);
    h.dibSize = u32(d + 14);
    const qint64 n = h.dibSize;
    const bool os2v2 = n == 16 || n == 64;
    if (n != 12 && !os2v2 && n != 40 && n != 52 && n != 56 && n != 108 && n != 124)
        return fail(error, QStringLiteral("unsupported BMP header size %1").arg(n));
    if (kFileHeaderSize + n > size)
        return fail(error, QStringLiteral("truncated BMP header"));
    const uchar* dib = d + kFileHeaderSize;

    const DibHeader info = infoFields(dib);
    if (n == 12)
        h.paletteEntry = 3; // OS/2 1.x
    h.width = info.width;
    const qint64 rawHeight = info.height;
    const int planes = info.planes;
    h.bitCount = info.bitCount;
    h.compression = info.compression;
    const quint32 colorsUsed = info.colorsUsed;
    if (planes != 1)
        return fail(error, QStringLiteral("invalid plane count %1").arg(planes));
    if (h.width <= 0)
        return fail(error, QStringLiteral("invalid width %1").arg(h.width));
    if (rawHeight == 0 || rawHeight == std::numeric_limits<qint32>::min())
        return fail(error, QStringLiteral("invalid height %1").arg(rawHeight));
    h.topDown = rawHeight < 0;
    h.height = h.topDown ? -rawHeight : rawHeight;

    const int bits = h.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(error, QStringLiteral("unsupported bit count %1").arg(bits));
    switch (h.compression) {
    case BiRgb:
        break;
    case BiRle8:
    case BiRle4:
        if (bits != (h.compression == BiRle8 ? 8 : 4))
            return fail(error, QStringLiteral("RLE compression with %1 bits a pixel").arg(bits));
        if (h.topDown)
            return fail(error, QStringLiteral("top-down RLE bitmap"));
        break;
    case BiBitFields:
    case BiAlphaBitFields:
        // For OS/2 2.x, 3 is Huffman coding and 4 is RLE24.
        if (os2v2)
            return fail(error,
                        QStringLiteral("unsupported OS/2 compression %1").arg(h.compression));
        if (bits != 16 && bits != 32)
            return fail(error, QStringLiteral("bit fields with %1 bits a pixel").arg(bits));
        break;
    case BiJpeg:
    case BiPng:
        return fail(error, QStringLiteral("BMP files holding JPEG or PNG data are not supported"));
    default:
        return fail(error, QStringLiteral("unknown compression %1").arg(h.compression));
    }

    if (!imageFitsLimit(h.width, h.height, decodedBits(bits)))
        return fail(error,
                    QStringLiteral("picture too large (%1 x %2)").arg(h.width).arg(h.height));

    h.paletteStart = kFileHeaderSize + n;
    if (h.bitFields()) {
        const int needed = h.compression == BiAlphaBitFields ? 4 : 3;
        // V2 headers hold the colour masks, V3 and later the alpha mask too;
        // a 40-byte header is followed by the masks.
        const int inHeader = n >= 56 ? 4 : (n >= 52 ? 3 : 0);
        const int after = std::max(0, needed - inHeader);
        if (h.paletteStart + 4 * after > size)
            return fail(error, QStringLiteral("truncated bit-field masks"));
        quint32 m[4] = {0, 0, 0, 0};
        for (int i = 0; i < inHeader; ++i)
            m[i] = u32(dib + 40 + 4 * i);
        for (int i = inHeader; i < inHeader + after; ++i)
            m[i] = u32(d + h.paletteStart + 4 * (i - inHeader));
        h.paletteStart += 4 * after;
        h.masks = {m[0], m[1], m[2], m[3]};
        const quint32 allowed = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        for (quint32 mask : m) {
            if ((mask & ~allowed) != 0 || !maskContiguous(mask))
                return fail(error, QStringLiteral("invalid bit-field mask %1").arg(mask, 0, 16));
        }
        if ((h.masks.r | h.masks.g | h.masks.b) == 0)
            return fail(error, QStringLiteral("bit-field masks without colour"));
    }

    if (bits <= 8)
        h.declaredColors = colorsUsed != 0 ? colorsUsed : (qint64(1) << bits);
    else
        h.declaredColors = colorsUsed; // an optional table for palette devices, skipped
    return true;
}

// Where the colour table and the pixels are, checked against the data size.
struct Layout {
    qint64 pixelOffset = 0;
    qint64 colorsHeld = 0; // colour table entries present before the pixels
};

bool locate(const Header& h, qint64 size, Layout& layout, QString* error) {
    // Up to 256 entries a table is plausible; a larger one that could not even
    // fit in the whole file is nonsense, not damage.
    if (h.declaredColors > 256 && h.declaredColors > size / h.paletteEntry)
        return fail(error, QStringLiteral("colour table of %1 entries").arg(h.declaredColors));
    const qint64 tableEnd = h.paletteStart + h.declaredColors * h.paletteEntry;
    const qint64 pixelNeed = h.rle() ? 2 : h.plainPixelBytes();
    if (h.offBits > size)
        return fail(error, QStringLiteral("pixel data offset %1 beyond the end").arg(h.offBits));
    if (h.offBits >= tableEnd) {
        layout = {h.offBits, h.declaredColors};
    } else if (h.offBits >= h.paletteStart && tableEnd + pixelNeed > size) {
        // The offset cuts the table short, and the pixels would not fit after
        // the whole table: the table is shorter than the header says.
        layout = {h.offBits, (h.offBits - h.paletteStart) / h.paletteEntry};
    } else {
        // An offset of 0, one into the headers, or one into the table while
        // the pixels fit behind the whole table (a writer that left the table
        // out of the offset): the pixels follow the table, as Qt's reader
        // takes it.
        if (tableEnd > size)
            return fail(error, QStringLiteral("colour table runs past the end"));
        layout = {tableEnd, h.declaredColors};
    }
    if (!h.rle() && layout.pixelOffset + pixelNeed > size)
        return fail(error, QStringLiteral("pixel data truncated"));
    if (h.rle()) {
        // An RLE stream may end early and leave the rest blank, so a few bytes
        // could claim gigabytes of picture. Real RLE pictures do not compress
        // beyond a few hundred to one; a file claiming far more is refused
        // rather than allocated.
        const qint64 stream = std::max<qint64>(0, size - layout.pixelOffset);
        if (h.width * h.height > std::max<qint64>(qint64(64) << 20, stream * 1024))
            return fail(error, QStringLiteral("RLE stream of %1 bytes for %2 x %3 pixels")
                                   .arg(stream)
                                   .arg(h.width)
                                   .arg(h.height));
    }
    return true;
}

QList<QRgb> readColorTable(const uchar* d, const Header& h, qint64 held) {
    const qint64 count = h.bitCount <= 8 ? std::min(held, qint64(1) << h.bitCount) : 0;
    QList<QRgb> table;
    table.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const uchar* e = d + h.paletteStart + i * h.paletteEntry;
        table.append(qRgb(e[2], e[1], e[0])); // the fourth byte is reserved
    }
    return table;
}

// Extends `table` with black up to the largest index the picture uses, so
// every pixel has a colour.
void coverIndices(QImage& image, QList<QRgb>& table, int bits) {
    if (table.size() >= (qsizetype(1) << bits))
        return;
    int maxIndex = 0;
    const int w = image.width();
    if (image.format() == QImage::Format_Mono) {
        const int fullBytes = w / 8;
        const uchar lastMask = uchar(0xFF00 >> (w % 8));
        for (int y = 0; y < image.height() && maxIndex == 0; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int i = 0; i < fullBytes && maxIndex == 0; ++i)
                maxIndex = row[i] != 0 ? 1 : 0;
            if (w % 8 != 0 && (row[fullBytes] & lastMask) != 0)
                maxIndex = 1;
        }
    } else {
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            maxIndex = std::max<int>(maxIndex, *std::max_element(row, row + w));
        }
    }
    while (table.size() <= maxIndex)
        table.append(qRgb(0, 0, 0));
}

struct Channel {
    quint32 mask = 0;
    int shift = 0;
    quint64 max = 0; // largest value of the field
};

Channel channelOf(quint32 mask) {
    if (mask == 0)
        return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, quint64(mask) >> shift};
}

// The field of `pixel` in `c`, rescaled to 0..outMax with rounding. A
// missing field reads as `absent`.
uint scaled(quint32 pixel, const Channel& c, uint outMax, uint absent) {
    if (c.max == 0)
        return absent;
    const quint64 v = (pixel & c.mask) >> c.shift;
    return uint((v * outMax * 2 + c.max) / (c.max * 2));
}

// The QImage row that file row `i` lands in.
int imageRow(const Header& h, qint64 i) {
    return int(h.topDown ? i : h.height - 1 - i);
}

void decodePlain(const uchar* pixels, const Header& h, QImage& image) {
    const qint64 stride = h.stride();
    const int w = int(h.width);
    for (qint64 i = 0; i < h.height; ++i) {
        const uchar* src = pixels + i * stride;
        uchar* dst = image.scanLine(imageRow(h, i));
        switch (h.bitCount) {
        case 1:
            std::memcpy(dst, src, size_t((w + 7) / 8));
            break;
        case 4:
            for (int x = 0; x < w; ++x)
                dst[x] = (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
            break;
        case 8:
            std::memcpy(dst, src, size_t(w));
            break;
        case 24:
            std::memcpy(dst, src, size_t(w) * 3);
            break;
        default:
            break; // 16 and 32 bits go through decodeDirect
        }
    }
}

// 16 and 32-bit pixels into the layout `image` has. Layouts QImage shares
// with the file are copied; `custom` bit fields are taken apart pixel by pixel.
void decodeDirect(const uchar* pixels, const Header& h, bool custom, QImage& image) {
    const qint64 stride = h.stride();
    const int w = int(h.width);
    const Channel r = channelOf(h.masks.r), g = channelOf(h.masks.g), b = channelOf(h.masks.b),
                  a = channelOf(h.masks.a);
    const QImage::Format format = image.format();
    for (qint64 i = 0; i < h.height; ++i) {
        const uchar* src = pixels + i * stride;
        uchar* dst = image.scanLine(imageRow(h, i));
        auto* dst16 = reinterpret_cast<quint16*>(dst);
        auto* dst32 = reinterpret_cast<quint32*>(dst);
        if (!custom) {
            if (format == QImage::Format_RGB555) {
                for (int x = 0; x < w; ++x)
                    dst16[x] = u16(src + 2 * x) & 0x7FFF; // the top bit is unused
            } else if (format == QImage::Format_RGB16) {
                for (int x = 0; x < w; ++x)
                    dst16[x] = u16(src + 2 * x);
            } else if (format == QImage::Format_ARGB32) {
                if constexpr (kLittleEndian) {
                    std::memcpy(dst, src, size_t(w) * 4);
                } else {
                    for (int x = 0; x < w; ++x)
                        dst32[x] = u32(src + 4 * x);
                }
            } else { // RGB32 wants its unused byte at 0xFF
                for (int x = 0; x < w; ++x)
                    dst32[x] = u32(src + 4 * x) | 0xFF000000u;
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const quint32 px = h.bitCount == 16 ? u16(src + 2 * x) : u32(src + 4 * x);
            if (format == QImage::Format_RGB16) {
                dst16[x] = quint16(scaled(px, r, 31, 0) << 11 | scaled(px, g, 63, 0) << 5 |
                                   scaled(px, b, 31, 0));
            } else if (format == QImage::Format_ARGB4444_Premultiplied) {
                const uint alpha = scaled(px, a, 255, 255);
                auto four = [&](const Channel& c) {
                    const uint premultiplied = (scaled(px, c, 255, 0) * alpha + 127) / 255;
                    return (premultiplied * 15 + 127) / 255;
                };
                dst16[x] = quint16(((alpha * 15 + 127) / 255) << 12 | four(r) << 8 | four(g) << 4 |
                                   four(b));
            } else {
                dst32[x] = qRgba(int(scaled(px, r, 255, 0)), int(scaled(px, g, 255, 0)),
                                 int(scaled(px, b, 255, 0)), int(scaled(px, a, 255, 255)));
            }
        }
    }
}

// Decodes an RLE8 or RLE4 stream into an index-0 filled Indexed8 image. A
// stream that ends early or goes on past the last row keeps what it drew;
// pixels of a run beyond the end of its row are dropped; a delta that jumps
// out of the picture makes the file invalid.
bool decodeRle(const uchar* p, qint64 n, const Header& h, QImage& image, QString* error) {
    const bool rle4 = h.compression == BiRle4;
    const qint64 w = h.width;
    qint64 x = 0, y = 0; // y counts rows from the bottom, as the stream does
    qint64 i = 0;
    auto pixelOf = [rle4](uint value, qint64 k) -> uchar {
        if (!rle4)
            return uchar(value);
        return uchar((k & 1) ? (value & 0x0F) : (value >> 4));
    };
    while (y < h.height && n - i >= 2) {
        const uint count = p[i], value = p[i + 1];
        i += 2;
        uchar* row = image.scanLine(imageRow(h, y));
        if (count > 0) {
            const qint64 end = std::min<qint64>(x + count, w);
            for (qint64 k = 0; x < end; ++k, ++x)
                row[x] = pixelOf(value, k);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (n - i < 2)
                break;
            const qint64 dx = p[i], dy = p[i + 1];
            i += 2;
            if (x + dx > w || y + dy >= h.height)
                return fail(error, QStringLiteral("RLE delta outside the picture"));
            x += dx;
            y += dy;
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            const qint64 bytes = rle4 ? (value + 1) / 2 : value;
            const qint64 available = std::min(bytes, n - i);
            const qint64 pixels = std::min<qint64>(value, rle4 ? available * 2 : available);
            for (qint64 k = 0; k < pixels; ++k, ++x) {
                if (x < w)
                    row[x] = pixelOf(p[i + (rle4 ? k / 2 : k)], k);
            }
            x = std::min(x, w);
            if (available < bytes)
                break;
            i += (bytes + 1) & ~qint64(1);
        }
    }
    return true;
}

bool decode(QByteArrayView data, Bitmap& out, QString* error) {
    Header h;
    if (!parseHeader(data, h, error))
        return false;
    Layout layout;
    if (!locate(h, data.size(), layout, error))
        return false;
    const auto* d = reinterpret_cast<const uchar*>(data.data());

    PixelFormat pf = PixelFormat::pfCustom;
    QImage::Format format = QImage::Format_Invalid;
    bool alpha = false;
    const Masks& m = h.masks;
    switch (h.bitCount) {
    case 1:
        pf = PixelFormat::pf1bit;
        format = QImage::Format_Mono;
        break;
    case 4:
        pf = PixelFormat::pf4bit;
        format = QImage::Format_Indexed8;
        break;
    case 8:
        pf = PixelFormat::pf8bit;
        format = QImage::Format_Indexed8;
        break;
    case 16:
        if (!h.bitFields() || (m.r == 0x7C00 && m.g == 0x03E0 && m.b == 0x001F && m.a == 0)) {
            pf = PixelFormat::pf15bit;
            format = QImage::Format_RGB555;
        } else if (m.r == 0xF800 && m.g == 0x07E0 && m.b == 0x001F && m.a == 0) {
            pf = PixelFormat::pf16bit;
            format = QImage::Format_RGB16;
        } else {
            // Both layouts keep two bytes a pixel, so the depth still measures 16.
            alpha = m.a != 0;
            format = alpha ? QImage::Format_ARGB4444_Premultiplied : QImage::Format_RGB16;
        }
        break;
    case 24:
        pf = PixelFormat::pf24bit;
        format = QImage::Format_BGR888;
        break;
    case 32:
        alpha = h.bitFields() && m.a != 0;
        format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        if (!h.bitFields() || (m.r == 0x00FF0000 && m.g == 0x0000FF00 && m.b == 0x000000FF &&
                               (m.a == 0 || m.a == 0xFF000000)))
            pf = PixelFormat::pf32bit;
        break;
    }

    QImage image(int(h.width), int(h.height), format);
    if (image.isNull())
        return fail(
            error,
            QStringLiteral("not enough memory for a %1 x %2 picture").arg(h.width).arg(h.height));
    const uchar* pixels = d + layout.pixelOffset;
    if (h.rle()) {
        image.fill(0);
        if (!decodeRle(pixels, data.size() - layout.pixelOffset, h, image, error))
            return false;
    } else if (h.bitCount == 16 || h.bitCount == 32) {
        decodeDirect(pixels, h, pf == PixelFormat::pfCustom, image);
    } else {
        decodePlain(pixels, h, image);
    }
    if (h.bitCount <= 8) {
        QList<QRgb> table = readColorTable(d, h, layout.colorsHeld);
        coverIndices(image, table, h.bitCount);
        image.setColorTable(table);
    }

    Bitmap result;
    result.assign(std::move(image), pf);
    result.setAlphaFormat(alpha ? AlphaFormat::afDefined : AlphaFormat::afIgnored);
    out = std::move(result);
    return true;
}

// ---- writing ----

void put16(QByteArray& a, qint64 at, quint32 v) {
    qToLittleEndian<quint16>(quint16(v), reinterpret_cast<uchar*>(a.data()) + at);
}
void put32(QByteArray& a, qint64 at, quint32 v) {
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(a.data()) + at);
}

// One image row as RLE8 or RLE4 runs. Runs of three or more equal pixels are
// encoded, anything else goes into absolute runs (which need three pixels or
// more; shorter leftovers become runs of one).
void encodeRleRow(const uchar* px, int w, bool rle4, QByteArray& out) {
    auto sameRun = [&](int at, int limit) {
        int run = 1;
        while (at + run < w && run < limit && px[at + run] == px[at])
            ++run;
        return run;
    };
    int x = 0;
    while (x < w) {
        const int run = sameRun(x, 255);
        if (run >= 3) {
            out.append(char(run));
            out.append(char(rle4 ? (px[x] << 4 | px[x]) : px[x]));
            x += run;
            continue;
        }
        const int start = x;
        while (x < w && x - start < 255 && sameRun(x, 3) < 3)
            ++x;
        const int len = x - start;
        if (len < 3) {
            for (int k = start; k < x; ++k) {
                out.append(char(1));
                out.append(char(rle4 ? (px[k] << 4 | px[k]) : px[k]));
            }
            continue;
        }
        out.append(char(0));
        out.append(char(len));
        qsizetype bytes = 0;
        if (rle4) {
            for (int k = 0; k < len; k += 2) {
                const int hi = px[start + k], lo = k + 1 < len ? px[start + k + 1] : 0;
                out.append(char(hi << 4 | lo));
                ++bytes;
            }
        } else {
            out.append(reinterpret_cast<const char*>(px + start), len);
            bytes = len;
        }
        if (bytes & 1)
            out.append(char(0));
    }
}

QByteArray encode(const Bitmap& bitmap, const BmpWriteOptions& options) {
    if (bitmap.empty())
        return {};
    PixelFormat pf = bitmap.pixelFormat();
    if (pf == PixelFormat::pfDevice || pf == PixelFormat::pfCustom)
        pf = PixelFormat::pf32bit;
    QImage image = bitmap.image();
    const bool alpha = pf == PixelFormat::pf32bit && image.hasAlphaChannel();
    const QImage::Format layout = alpha ? QImage::Format_ARGB32 : Bitmap::imageFormatFor(pf);
    if (image.format() != layout)
        image = image.convertToFormat(layout);
    if (image.isNull())
        return {};

    const qint64 w = image.width(), h = image.height();
    int bits = 0;
    switch (pf) {
    case PixelFormat::pf1bit:
        bits = 1;
        break;
    case PixelFormat::pf4bit:
        bits = 4;
        break;
    case PixelFormat::pf8bit:
        bits = 8;
        break;
    case PixelFormat::pf15bit:
    case PixelFormat::pf16bit:
        bits = 16;
        break;
    case PixelFormat::pf24bit:
        bits = 24;
        break;
    default:
        bits = 32;
        break;
    }

    quint32 compression = BiRgb;
    Masks masks;
    if (options.rle && (bits == 4 || bits == 8)) {
        if (options.topDown)
            return {};
        compression = bits == 8 ? BiRle8 : BiRle4;
    } else if (pf == PixelFormat::pf16bit) {
        compression = BiBitFields;
        masks = {0xF800, 0x07E0, 0x001F, 0};
    } else if (pf == PixelFormat::pf15bit && options.bitFields) {
        compression = BiBitFields;
        masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (bits == 32 && (alpha || options.bitFields)) {
        compression = BiBitFields;
        masks = {0x00FF0000, 0x0000FF00, 0x000000FF, alpha ? 0xFF000000u : 0u};
    }

    BmpWriteOptions::Header kind = options.header;
    if (kind == BmpWriteOptions::Core) {
        if (options.topDown || compression != BiRgb || w > 0xFFFF || h > 0xFFFF ||
            (bits != 1 && bits != 4 && bits != 8 && bits != 24))
            return {};
    }
    if (alpha && kind == BmpWriteOptions::Info)
        kind = BmpWriteOptions::V4; // the smallest header with an alpha mask
    const qint64 dibSize = kind == BmpWriteOptions::Core   ? 12
                           : kind == BmpWriteOptions::Info ? 40
                           : kind == BmpWriteOptions::V4   ? 108
                                                           : 124;
    const qint64 masksAfter = kind == BmpWriteOptions::Info && compression == BiBitFields ? 12 : 0;

    QList<QRgb> table;
    if (bits <= 8) {
        table = image.colorTable();
        const qsizetype maxColors = qsizetype(1) << bits;
        if (table.size() > maxColors)
            return {};
        // OS/2 1.x files always carry the full table; an empty one would read
        // as a full one too.
        if (kind == BmpWriteOptions::Core || table.isEmpty())
            table.resize(maxColors, qRgb(0, 0, 0));
    }
    const qint64 entry = kind == BmpWriteOptions::Core ? 3 : 4;
    const qint64 offBits = kFileHeaderSize + dibSize + masksAfter + table.size() * entry;

    // RLE streams are encoded first (their size is not known before); plain
    // rows go straight into the file.
    const qint64 stride = (w * bits + 31) / 32 * 4;
    const bool rle = compression == BiRle8 || compression == BiRle4;
    QByteArray stream;
    if (rle) {
        for (qint64 i = 0; i < h; ++i) {
            const uchar* row = image.constScanLine(int(h - 1 - i));
            if (bits == 4 && std::any_of(row, row + w, [](uchar v) { return v > 15; }))
                return {};
            encodeRleRow(row, int(w), compression == BiRle4, stream);
            stream.append(char(0));
            stream.append(char(i + 1 < h ? 0 : 1)); // end of line, end of bitmap
        }
    }
    const qint64 pixelBytes = rle ? stream.size() : stride * h;
    const qint64 total = offBits + pixelBytes;
    if (total > qint64(std::numeric_limits<quint32>::max()) || !fitsOneBlock(total))
        return {};

    QByteArray file(total, Qt::Uninitialized);
    std::memset(file.data(), 0, size_t(offBits));
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, quint32(total));
    put32(file, 10, quint32(offBits));
    const qint64 dib = kFileHeaderSize;
    put32(file, dib, quint32(dibSize));
    if (kind == BmpWriteOptions::Core) {
        put16(file, dib + 4, quint32(w));
        put16(file, dib + 6, quint32(h));
        put16(file, dib + 8, 1);
        put16(file, dib + 10, quint32(bits));
    } else {
        put32(file, dib + 4, quint32(w));
        put32(file, dib + 8, quint32(options.topDown ? -h : h));
        put16(file, dib + 12, 1);
        put16(file, dib + 14, quint32(bits));
        put32(file, dib + 16, compression);
        put32(file, dib + 20, quint32(pixelBytes));
        const qsizetype maxColors = bits <= 8 ? qsizetype(1) << bits : 0;
        put32(file, dib + 32, quint32(table.size() < maxColors ? table.size() : 0));
        const qint64 maskAt = dib + 40; // after a 40-byte header, or inside a larger one
        if (compression == BiBitFields) {
            put32(file, maskAt, masks.r);
            put32(file, maskAt + 4, masks.g);
            put32(file, maskAt + 8, masks.b);
            if (kind != BmpWriteOptions::Info)
                put32(file, maskAt + 12, masks.a);
        }
        if (kind == BmpWriteOptions::V4 || kind == BmpWriteOptions::V5)
            put32(file, dib + 56, 0x73524742); // LCS_sRGB
        if (kind == BmpWriteOptions::V5)
            put32(file, dib + 108, 4); // LCS_GM_IMAGES
    }
    qint64 at = kFileHeaderSize + dibSize + masksAfter;
    for (QRgb c : table) {
        file[at] = char(qBlue(c));
        file[at + 1] = char(qGreen(c));
        file[at + 2] = char(qRed(c));
        at += entry;
    }
    if (rle) {
        std::memcpy(file.data() + offBits, stream.constData(), size_t(stream.size()));
        return file;
    }
    for (qint64 i = 0; i < h; ++i) {
        const uchar* src = image.constScanLine(int(options.topDown ? i : h - 1 - i));
        auto* dst = reinterpret_cast<uchar*>(file.data()) + offBits + i * stride;
        const qint64 used = (w * bits + 7) / 8;
        std::memset(dst + used, 0, size_t(stride - used)); // row padding
        switch (bits) {
        case 1:
            std::memcpy(dst, src, size_t(used));
            if (w % 8 != 0)
                dst[w / 8] &= uchar(0xFF00 >> (w % 8));
            break;
        case 4:
            for (qint64 x = 0; x < w; x += 2) {
                const uchar hi = src[x], lo = x + 1 < w ? src[x + 1] : 0;
                if (hi > 15 || lo > 15)
                    return {};
                dst[x / 2] = uchar(hi << 4 | lo);
            }
            break;
        case 8:
        case 24:
            std::memcpy(dst, src, size_t(used));
            break;
        case 16: {
            const auto* s = reinterpret_cast<const quint16*>(src);
            const quint16 keep = pf == PixelFormat::pf15bit ? 0x7FFF : 0xFFFF;
            for (qint64 x = 0; x < w; ++x)
                qToLittleEndian<quint16>(s[x] & keep, dst + 2 * x);
            break;
        }
        default: {
            const auto* s = reinterpret_cast<const quint32*>(src);
            if constexpr (kLittleEndian) {
                std::memcpy(dst, s, size_t(w) * 4);
            } else {
                for (qint64 x = 0; x < w; ++x)
                    qToLittleEndian<quint32>(s[x], dst + 4 * x);
            }
            break;
        }
        }
    }
    return file;
}

} // namespace

bool readBmp(QByteArrayView data, Bitmap& out, QString* error) {
    return decode(data, out, error);
}

std::optional<DibHeader> readDibHeader(QByteArrayView dib) {
    if (dib.size() < 4)
        return std::nullopt;
    const quint32 size = u32(reinterpret_cast<const uchar*>(dib.data()));
    if ((size != 12 && size < 16) || size > quint64(dib.size()))
        return std::nullopt;
    return infoFields(reinterpret_cast<const uchar*>(dib.data()));
}

bool readDib(QByteArrayView dib, Bitmap& out, QString* error) {
    try {
        // A file header whose pixel offset is 0 puts the pixels right after
        // the colour table, where a packed DIB keeps them.
        QByteArray file(kFileHeaderSize, '\0');
        file[0] = 'B';
        file[1] = 'M';
        qToLittleEndian<quint32>(quint32(kFileHeaderSize + dib.size()), file.data() + 2);
        file.append(dib.data(), dib.size());
        return decode(file, out, error);
    } catch (const std::bad_alloc&) {
        return fail(error, QStringLiteral("not enough memory"));
    }
}

bool readBmpFile(const QString& path, Bitmap& out, QString* error) {
    const QFileInfo info(path);
    QString why;
    bool ok = false;
    if (!info.exists()) {
        why = QStringLiteral("no such file");
    } else if (info.isDir()) {
        why = QStringLiteral("is a folder");
    } else if (!info.isFile()) {
        why = QStringLiteral("not a regular file");
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            why = file.errorString();
        else
            ok = readBmpDevice(file, out, &why);
    }
    if (!ok)
        fail(error, QStringLiteral("%1: %2").arg(path, why));
    return ok;
}

bool readBmpDevice(QIODevice& file, Bitmap& out, QString* error) {
    const QByteArray head = file.read(kMaxHeadBytes);
    qint64 want = head.size();
    if (head.size() == kMaxHeadBytes) {
        // All the headers are in the head: a file they do not describe is
        // refused without reading the rest, however large it is.
        Header h;
        QString why;
        if (!parseHeader(head, h, &why))
            return fail(error, why);
        const qint64 table =
            std::max(h.offBits, h.paletteStart + h.declaredColors * h.paletteEntry);
        const qint64 pixels = h.rle() ? h.rleStreamBound() : h.stride() * h.height;
        want = std::min(file.size(), table + pixels + kReadSlack);
    }
    // The headers may still account for more than memory holds (a colour
    // table of billions of entries in a sparse file): the buffer is asked
    // for without exceptions, and a refusal is the file's reason.
    if (!fitsOneBlock(want))
        return fail(error, QStringLiteral("file too large to read (%1 bytes)").arg(want));
    const std::unique_ptr<char[]> buffer(
        new (std::nothrow) char[size_t(std::max<qint64>(want, 1))]);
    if (!buffer)
        return fail(error, QStringLiteral("not enough memory to read %1 bytes").arg(want));
    std::memcpy(buffer.get(), head.constData(), size_t(head.size()));
    qint64 held = head.size();
    while (held < want) {
        const qint64 got = file.read(buffer.get() + held, want - held);
        if (got < 0)
            return fail(error, file.errorString());
        if (got == 0)
            break;
        held += got;
    }
    return readBmp(QByteArrayView(buffer.get(), held), out, error);
}

QByteArray writeBmp(const Bitmap& bitmap, const BmpWriteOptions& options) {
    // The file is one block as large as the picture, which a QByteArray asks
    // for by throwing; an empty result is how a writer says it cannot.
    try {
        return encode(bitmap, options);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
