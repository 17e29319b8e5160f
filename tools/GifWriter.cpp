/*
 * Turns a QImage into the bytes of a single-picture GIF. The image is first mapped to palette
 * indices, its rows are joined without padding, and lzwEncode packs them into a code stream that
 * encodeGif cuts into length-prefixed blocks. The colour table goes either after the screen
 * descriptor or after the image descriptor, and the flag bytes at both places must agree with that
 * choice. Sizes or depths the format cannot hold give an empty array.
 */
#include "tools/GifWriter.h"

#include <unordered_map>

namespace {

void appendLe16(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Variable-width LZW as GIF uses it: codes packed least significant bit first.
QByteArray lzwEncode(const QByteArray& indices, int minCodeSize) {
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    QByteArray out;
    quint32 acc = 0;
    int bits = 0;
    int codeSize = minCodeSize + 1;
    auto putCode = [&](int code) {
        // At most 7 bits wait here when a code of up to 12 bits is added, so 32 bits are enough.
        acc |= quint32(code) << bits;
        bits += codeSize;
        while (bits >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };

    std::unordered_map<quint32, int> table; // (prefix code << 8 | byte) -> code
    int nextCode = endCode + 1;
    putCode(clearCode);
    int prefix = -1;
    for (char ch : indices) {
        const quint8 k = quint8(ch);
        if (prefix < 0) {
            prefix = k;
            continue;
        }
        const quint32 key = (quint32(prefix) << 8) | k;
        const auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        putCode(prefix);
        if (nextCode < 4096) {
            table.emplace(key, nextCode++);
            // A decoder adds each entry one code later than this loop, so the width grows only
            // once nextCode has passed the power of two. With minCodeSize 2, adding entry 8 raises
            // nextCode to 9, and the next code takes 4 bits instead of 3.
            if (nextCode > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            // The clear code must still go out at the old width; only then do numbering and width
            // start again.
            putCode(clearCode);
            table.clear();
            nextCode = endCode + 1;
            codeSize = minCodeSize + 1;
        }
        prefix = k;
    }
    if (prefix >= 0)
        putCode(prefix);
    putCode(endCode);
    if (bits > 0)
        out.append(char(acc & 0xFF));
    return out;
}

} // namespace

QByteArray encodeGif(const QImage& image, int bitsPerPixel, bool globalTable) {
    if (image.isNull() || bitsPerPixel < 1 || bitsPerPixel > 8 || image.width() > 0xFFFF ||
        image.height() > 0xFFFF)
        return {};
    const int colours = 1 << bitsPerPixel;
    QList<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette << qRgb((i * 97) % 256, (i * 57 + 40) % 256, (i * 181 + 90) % 256);
    palette[0] = qRgb(0, 0, 0);
    palette[colours - 1] = qRgb(255, 255, 255);
    const QImage indexed =
        image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);

    QByteArray table;
    for (QRgb c : palette) {
        table.append(char(qRed(c)));
        table.append(char(qGreen(c)));
        table.append(char(qBlue(c)));
    }
    const char tableBits = char(0x80 | (bitsPerPixel - 1));

    QByteArray out("GIF89a");
    appendLe16(out, image.width());
    appendLe16(out, image.height());
    // Bits 4 to 6 give the colour resolution in the same "minus one" form as the table size: 8
    // bits a pixel gives 0xF7.
    out.append(globalTable ? char(tableBits | ((bitsPerPixel - 1) << 4)) : char(0));
    out.append(char(0)); // background colour index
    out.append(char(0)); // pixel aspect ratio
    if (globalTable)
        out += table;

    out.append(char(0x2C));
    appendLe16(out, 0);
    appendLe16(out, 0);
    appendLe16(out, image.width());
    appendLe16(out, image.height());
    out.append(globalTable ? char(0) : tableBits);
    if (!globalTable)
        out += table;

    QByteArray indices;
    indices.reserve(qsizetype(image.width()) * image.height());
    // Only width() bytes a row are taken, since QImage pads its scan lines to 4 bytes and the
    // padding would shift the pixels after it.
    for (int y = 0; y < indexed.height(); ++y)
        indices.append(reinterpret_cast<const char*>(indexed.constScanLine(y)), indexed.width());
    // GIF allows no minimum code size below 2, so a two-colour picture also starts with 3-bit
    // codes.
    const int minCodeSize = qMax(2, bitsPerPixel);
    out.append(char(minCodeSize));
    const QByteArray data = lzwEncode(indices, minCodeSize);
    for (qsizetype pos = 0; pos < data.size(); pos += 255) {
        const qsizetype n = qMin<qsizetype>(255, data.size() - pos);
        out.append(char(n));
        out.append(data.constData() + pos, n);
    }
    out.append(char(0)); // block terminator
    out.append(char(0x3B));
    return out;
}
