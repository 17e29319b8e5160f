/*
 * Builds picture files whose declared size is huge while their data stays small, for testing how a
 * decoder copes. Most builders assemble the container by hand in a QByteArray, with the pixel data
 * coming from a helper that compresses zeros: deflateZeroRows for PNG and TIFF, lzwZeros for GIF.
 * The icon wraps the PNG builder's output, and the JPEG is a real tiny picture with its size
 * fields overwritten. Results reach the disk through writeFile, and writeAll runs the whole set,
 * stopping at the first failure.
 */
#include "tools/HostileWriter.h"

#include "tools/MetafileWriter.h"
#include "tools/PngWriter.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace hostile {

namespace {

void be32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void le16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void le32(QByteArray& out, quint32 v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Always returns false, so a caller can report and return in one statement; a null `error` drops
// the text.
bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

// Deflates `rows` zero rows of `rowBytes` without ever holding more than a row.
QByteArray deflateZeroRows(qint64 rowBytes, qint64 rows) {
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<unsigned char> row(size_t(rowBytes), 0);
    std::vector<unsigned char> buffer(1 << 16);
    QByteArray out;
    auto drain = [&](int flush) {
        int result = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            result = deflate(&z, flush);
            // A full buffer may mean that more output is waiting, so deflate is called again until
            // it leaves room. When finishing, only Z_STREAM_END ends the loop, or the stream would
            // lack its tail.
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    };
    for (qint64 y = 0; y < rows; ++y) {
        // deflate moves next_in forward, so it is set back to the same zero row each time.
        z.next_in = const_cast<unsigned char*>(row.data());
        z.avail_in = uInt(rowBytes);
        drain(Z_NO_FLUSH);
    }
    drain(Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A short write counts as a failure too, and the message starts with the path so that writeAll's
// caller can tell which file it was.
bool writeFile(const QString& path, const QByteArray& data, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return fail(error, path + QStringLiteral(": ") + f.errorString());
    return true;
}

void pngChunk(QByteArray& out, const char* type, const QByteArray& data) {
    be32(out, quint32(data.size()));
    // The checksum covers the type and the data but not the length, hence the joined copy.
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    be32(out, crc32Of(typed));
}

QByteArray pngBytes(int w, int h, int colorType, int bitDepth) {
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // The extra byte is the row's filter type; 0 means no filter, so the whole row can be zeros.
    // Bits are rounded up to bytes: 9 pixels of 1 bit take 1 + 2 = 3 bytes, and 28000 RGB pixels
    // of 8 bits take 84001.
    const qint64 rowBytes = 1 + (qint64(w) * channels * bitDepth + 7) / 8;
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    be32(ihdr, quint32(w));
    be32(ihdr, quint32(h));
    // The three zeros are the compression method, the filter method and no interlacing, which
    // bring IHDR to its 13 bytes.
    ihdr.append(char(bitDepth)).append(char(colorType)).append(3, char(0));
    pngChunk(out, "IHDR", ihdr);
    // A palette picture must have a PLTE chunk; one black entry is enough because index 0 is the
    // only one used.
    if (colorType == 3)
        pngChunk(out, "PLTE", QByteArray(3, char(0)));
    pngChunk(out, "IDAT", deflateZeroRows(rowBytes, h));
    pngChunk(out, "IEND", {});
    return out;
}

// The LZW codes of a run of `pixels` zeros with a 2-bit code table: each
// code stands for the longest run the table holds, and adds one a pixel longer.
QByteArray lzwZeros(qint64 pixels) {
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    int codeSize = 3;
    auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += codeSize;
        while (count >= 8) {
            codes.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    put(4); // clear
    // runCode[n]: the code of a run of n zeros. The decoder adds each entry
    // one code later than the encoder, and widens its codes by its own count.
    std::vector<int> runCode{-1, 0};
    int next = 6, decoderNext = 6;
    qint64 left = pixels, emitted = 0;
    while (left > 0) {
        const qint64 longest = qint64(runCode.size()) - 1;
        const qint64 n = std::min(left, longest);
        put(runCode[size_t(n)]);
        left -= n;
        // Once 4096 codes exist the table stays as it is, without a clear code, and each further
        // code stands for 4091 pixels until the rest is shorter.
        if (next < 4096 && n == longest)
            runCode.push_back(next++);
        // The order of the tests matters, as decoderNext is raised inside them: not for the first
        // code, which adds no entry, and not beyond 4096. In the ten-pixel case the third code
        // brings it to 8, so the fourth is written with 4 bits.
        if (++emitted >= 2 && decoderNext < 4096 && ++decoderNext == (1 << codeSize) &&
            codeSize < 12)
            ++codeSize;
    }
    put(5); // end
    if (count > 0)
        codes.append(char(bits & 0xFF));
    QByteArray blocks;
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        blocks.append(char(block.size())).append(block);
    }
    blocks.append(char(0));
    return blocks;
}

} // namespace

QByteArray progressiveJpeg(int w, int h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // Must follow jpeg_set_defaults, which would otherwise leave the chroma subsampled.
    for (int i = 0; i < 3; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(8 * 3, 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    // The buffer was allocated by jpeg_mem_dest and belongs to the caller; `out` already holds its
    // own copy.
    std::free(buffer);
    // The frame header (SOF2) gets the size to claim.
    const qsizetype sof = out.indexOf("\xFF\xC2");
    // After the marker come two bytes of length and one of precision, so height starts at 5 and
    // width at 7, high byte first: 28000 is written as 0x6D 0x60. Each field has 16 bits, so 65535
    // is the limit.
    if (sof >= 0 && sof + 9 <= out.size()) {
        out[sof + 5] = char(h >> 8);
        out[sof + 6] = char(h);
        out[sof + 7] = char(w >> 8);
        out[sof + 8] = char(w);
    }
    return out;
}

bool zeroPng(const QString& path, int w, int h, int colorType, int bitDepth, QString* error) {
    return writeFile(path, pngBytes(w, h, colorType, bitDepth), error);
}

bool zeroTiff(const QString& path, int w, int h, QString* error) {
    const QByteArray strip = deflateZeroRows(qint64(w) * 3, h);
    // Header, then the strip, then the tag directory and its out-of-line values.
    QByteArray out("II*\0", 4);
    const quint32 stripAt = 8;
    // The directory must start at an even offset. A strip of 101 bytes ends at 109, one padding
    // byte follows, and the directory begins at 110.
    const quint32 ifdAt = stripAt + quint32(strip.size()) + (strip.size() & 1);
    le32(out, ifdAt);
    out += strip;
    if (strip.size() & 1)
        out.append(char(0));
    // Must equal the number of tag() calls below, since bitsAt is worked out from it: two bytes of
    // count, 12 for each entry and 4 for the next directory's offset. The entries must also stay
    // in ascending order of id.
    const int tags = 10;
    const quint32 bitsAt = ifdAt + 2 + tags * 12 + 4;
    le16(out, tags);
    auto tag = [&](quint16 id, quint16 type, quint32 count, quint32 value) {
        le16(out, id);
        le16(out, type);
        le32(out, count);
        // A single 16-bit value sits in the first half of the 4-byte field. Three of them, as for
        // tag 258, do not fit, so that entry holds the offset bitsAt instead.
        if (type == 3 && count == 1) {
            le16(out, value);
            le16(out, 0);
        } else {
            le32(out, value);
        }
    };
    tag(256, 4, 1, quint32(w));
    tag(257, 4, 1, quint32(h));
    tag(258, 3, 3, bitsAt);
    tag(259, 3, 1, 8); // deflate
    tag(262, 3, 1, 2); // RGB
    tag(273, 4, 1, stripAt);
    tag(277, 3, 1, 3);
    tag(278, 4, 1, quint32(h));
    tag(279, 4, 1, quint32(strip.size()));
    tag(284, 3, 1, 1);
    le32(out, 0);
    le16(out, 8);
    le16(out, 8);
    le16(out, 8);
    return writeFile(path, out, error);
}

bool bigFrameGif(const QString& path, int screen, int frameW, int frameH, QString* error) {
    QByteArray out("GIF89a");
    le16(out, quint32(screen));
    le16(out, quint32(screen));
    out.append(char(0x81)).append(char(0)).append(char(0)); // a global table of 4 colours
    out.append(QByteArray(12, char(0)));
    out.append(char(0x2C));
    le16(out, 0);
    le16(out, 0);
    le16(out, quint32(frameW));
    le16(out, quint32(frameH));
    out.append(char(0));
    out.append(char(2)); // minimum code size
    // The product is taken in 64 bits because 65535 x 65535 overflows an int. The code size of 2
    // above must match lzwZeros, which starts with 3-bit codes and uses 4 and 5 as clear and end.
    out += lzwZeros(qint64(frameW) * frameH);
    out.append(char(0x3B));
    return writeFile(path, out, error);
}

bool lyingIcon(const QString& path, int w, int h, QString* error) {
    const QByteArray png = pngBytes(w, h, 6, 8);
    QByteArray out;
    le16(out, 0);
    le16(out, 1); // icon
    le16(out, 1); // one entry
    out.append(char(16)).append(char(16)).append(char(0)).append(char(0));
    le16(out, 1);
    le16(out, 32);
    le32(out, quint32(png.size()));
    // The PNG follows directly after the 6-byte header and the one 16-byte entry, at offset 22.
    le32(out, 6 + 16);
    out += png;
    return writeFile(path, out, error);
}

bool rleBmp(const QString& path, int w, int h, QString* error) {
    QByteArray pixels;
    for (int y = 0; y < h; ++y) {
        // A pair is a run length and a colour index. The length must be 1 to 255, as 0 starts an
        // escape such as the end of a line. A width of 30000 takes 117 full runs and one of 165,
        // so 238 bytes a row with the line end.
        for (int x = 0; x < w; x += 255)
            pixels.append(char(std::min(255, w - x))).append(char(0));
        pixels.append(char(0)).append(char(0)); // end of line
    }
    pixels.append(char(0)).append(char(1)); // end of picture
    const quint32 offBits = 14 + 40 + 256 * 4;
    QByteArray out("BM");
    le32(out, offBits + quint32(pixels.size()));
    le32(out, 0);
    le32(out, offBits);
    le32(out, 40);
    le32(out, quint32(w));
    le32(out, quint32(h));
    le16(out, 1);
    le16(out, 8);
    le32(out, 1); // BI_RLE8
    le32(out, quint32(pixels.size()));
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 256);
    le32(out, 0);
    out.append(QByteArray(256 * 4, char(0)));
    out += pixels;
    return writeFile(path, out, error);
}

// The && chain ends at the first file that fails, so the returned list holds the full paths of
// those finished before it, and `error` is set only then. The folder must exist already, since
// QFile does not create directories.
QStringList writeAll(const QString& folder, QString* error) {
    QStringList written;
    const QDir dir(folder);
    auto add = [&](const QString& name, bool ok) {
        if (ok)
            written << dir.filePath(name);
        return ok;
    };
    QString why;
    const bool ok =
        add("progressive-28000.jpg", writeFile(dir.filePath("progressive-28000.jpg"),
                                               progressiveJpeg(28000, 28000), &why)) &&
        add("zero-28000.png", zeroPng(dir.filePath("zero-28000.png"), 28000, 28000, 2, 8, &why)) &&
        add("zero-28000.tif", zeroTiff(dir.filePath("zero-28000.tif"), 28000, 28000, &why)) &&
        add("rgba16-19000.png",
            zeroPng(dir.filePath("rgba16-19000.png"), 19000, 19000, 6, 16, &why)) &&
        add("zero-20000.png", zeroPng(dir.filePath("zero-20000.png"), 20000, 20000, 2, 8, &why)) &&
        add("lying-20000.ico", lyingIcon(dir.filePath("lying-20000.ico"), 20000, 20000, &why)) &&
        add("rle-30000.bmp", rleBmp(dir.filePath("rle-30000.bmp"), 30000, 30000, &why)) &&
        add("frame-65535.gif",
            bigFrameGif(dir.filePath("frame-65535.gif"), 16, 65535, 65535, &why)) &&
        add("rects-8000.emf",
            writeFile(dir.filePath("rects-8000.emf"), makeRectanglesEmf(8000, 8000, 2000), &why)) &&
        add("records-1m.emf",
            writeFile(dir.filePath("records-1m.emf"), makeRectanglesEmf(100, 100, 1000000), &why));
    if (!ok && error)
        *error = why;
    return written;
}

} // namespace hostile
