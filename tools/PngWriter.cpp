/*
 * Builds a PNG in memory: the picture is converted to one common 16-bit form, its rows are packed
 * sample by sample into a raw buffer, and that buffer is compressed and framed in chunks. The
 * colour type and depth are checked first, because the shifts and the bit packing further on rely
 * on a depth of 1, 2, 4, 8 or 16. Chunks go out in the order PNG demands: header, palette,
 * transparency, data, end. The CRC table is the one thing kept between calls.
 */
#include "tools/PngWriter.h"

#include <QtEndian>

#include <array>

namespace {

void appendBe32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// The length counts the data alone, while the CRC covers the type and the data, so the two are
// joined before the sum is taken. `type` must point to at least four characters.
void appendChunk(QByteArray& out, const char* type, const QByteArray& data) {
    appendBe32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    appendBe32(out, crc32Of(typed));
}

bool validCombination(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Packs samples of `depth` bits, most significant first, as PNG rows do.
class RowWriter {
public:
    RowWriter(QByteArray& out, int depth)
        : m_out(out)
        , m_depth(depth) {}
    void put(quint32 sample) {
        if (m_depth == 16) {
            m_out.append(char(sample >> 8));
            m_out.append(char(sample & 0xFF));
        } else if (m_depth == 8) {
            m_out.append(char(sample));
        } else {
            // The first sample lands in the highest free bits: at depth 2 with 4 bits used the
            // shift is 2, so a sample of 3 adds 0x0C. A sample wider than the depth would spill
            // into its neighbours. Depths 1, 2 and 4 divide 8, so m_used reaches 8 exactly.
            m_acc = quint8(m_acc | (sample << (8 - m_depth - m_used)));
            m_used += m_depth;
            if (m_used == 8)
                flush();
        }
    }
    // Pads a part-filled byte with zero bits, since a PNG row starts on a byte boundary; does
    // nothing when no bits are pending.
    void flush() {
        if (m_used > 0)
            m_out.append(char(m_acc));
        m_acc = 0;
        m_used = 0;
    }

private:
    QByteArray& m_out;
    int m_depth;
    quint8 m_acc = 0;
    int m_used = 0;
};

} // namespace

// The inversion at both ends makes sums chain: passing the CRC of a first block as `crc` with a
// second block gives the CRC of both joined. The table is built once, on the first call.
quint32 crc32Of(const QByteArray& data, quint32 crc) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QByteArray encodePng(const QImage& image, int colorType, int bitDepth, bool transparencyChunk,
                     QRgb transparent) {
    if (image.isNull() || !validCombination(colorType, bitDepth))
        return {};
    const int w = image.width(), h = image.height();
    const quint32 maxSample = (1u << bitDepth) - 1;

    QImage indexed;
    QList<QRgb> palette;
    if (colorType == 3) {
        const int colours = 1 << bitDepth;
        // A fixed spread of colours keeps the result independent of Qt's quantiser.
        for (int i = 0; i < colours; ++i) {
            const int r = (i * 97) % 256, g = (i * 57 + 40) % 256, b = (i * 181 + 90) % 256;
            palette << qRgb(r, g, b);
        }
        // The formula alone would give (0, 40, 90) and (97, 97, 15) here; with these two a 1-bit
        // palette is plain black and white.
        if (colours >= 2) {
            palette[0] = qRgb(0, 0, 0);
            palette[1] = qRgb(255, 255, 255);
        }
        indexed = image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA64);

    QByteArray raw;
    // Room for four samples a pixel, the widest case, plus a filter byte for each row; types with
    // fewer samples use less.
    raw.reserve(qsizetype(h) * (1 + (qsizetype(w) * 4 * bitDepth + 7) / 8));
    for (int y = 0; y < h; ++y) {
        raw.append(char(0)); // filter type None
        RowWriter row(raw, bitDepth);
        const auto* px = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgba64 p = px[x];
            // The weights add up to 1000, so white stays 65535, and the largest sum, 65535000,
            // fits in 32 bits.
            const quint32 grey =
                (quint32(p.red()) * 299 + quint32(p.green()) * 587 + quint32(p.blue()) * 114) /
                1000;
            // Keeps the top bits: 65535 becomes 3 at depth 2 and stays whole at depth 16.
            auto scale = [&](quint32 v16) { return v16 >> (16 - bitDepth); };
            switch (colorType) {
            case 0:
                row.put(scale(grey));
                break;
            case 2:
                row.put(scale(p.red()));
                row.put(scale(p.green()));
                row.put(scale(p.blue()));
                break;
            case 3:
                row.put(qMin<quint32>(indexed.pixelIndex(x, y), maxSample));
                break;
            case 4:
                row.put(scale(grey));
                row.put(scale(p.alpha()));
                break;
            case 6:
                row.put(scale(p.red()));
                row.put(scale(p.green()));
                row.put(scale(p.blue()));
                row.put(scale(p.alpha()));
                break;
            }
        }
        row.flush();
    }

    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    appendBe32(ihdr, quint32(w));
    appendBe32(ihdr, quint32(h));
    ihdr.append(char(bitDepth));
    ihdr.append(char(colorType));
    ihdr.append(3, char(0)); // deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", ihdr);
    if (colorType == 3) {
        QByteArray plte;
        for (QRgb c : palette) {
            plte.append(char(qRed(c)));
            plte.append(char(qGreen(c)));
            plte.append(char(qBlue(c)));
        }
        appendChunk(out, "PLTE", plte);
    }
    if (transparencyChunk) {
        // A palette's tRNS lists alpha values from entry 0 on, and entries beyond the list are
        // opaque, so one zero byte clears entry 0 alone.
        if (colorType == 3)
            appendChunk(out, "tRNS", QByteArray(1, char(0)));
        // Samples of the chunk are two bytes each, the value at the image's depth.
        const auto sample = [&](int v8) {
            // Times 257 repeats the byte, 0x80 to 0x8080, which spans the full 16-bit range; at
            // lower depths the top bits are kept, 0x80 to 8 at depth 4.
            const quint32 v = bitDepth == 16 ? quint32(v8) * 257 : quint32(v8) >> (8 - bitDepth);
            return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF));
        };
        if (colorType == 0)
            appendChunk(out, "tRNS", sample(qGray(transparent)));
        else if (colorType == 2)
            appendChunk(out, "tRNS",
                        sample(qRed(transparent)) + sample(qGreen(transparent)) +
                            sample(qBlue(transparent)));
    }
    // qCompress gives a zlib stream behind a 4-byte length of its own.
    appendChunk(out, "IDAT", qCompress(raw, 9).mid(4));
    appendChunk(out, "IEND", {});
    return out;
}
