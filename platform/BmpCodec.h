#pragma once

#include "platform/Bitmap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <optional>

// Windows and OS/2 bitmap files, read and written without QImageReader so the
// pixel format the file declares survives (QImage has no 4-bit or bit-field
// layouts) and so a malformed file is refused before anything is allocated.

// Reads a whole BMP file image ("BM" file header followed by the DIB). On
// success `out` holds the picture in the pixel format the file gave it. On
// failure returns false, sets *error (when given) and leaves `out` untouched.
//
// Tolerated damage: a bfOffBits of 0 or one pointing into the headers (the
// pixels are then taken from right after the colour table), a last row that
// lacks its padding, an RLE stream that ends early or runs past the last row
// (what was decoded is kept, the rest stays index 0), pixel indices beyond
// the colour table (the table is extended with black up to the largest index
// used).
bool readBmp(QByteArrayView data, Bitmap& out, QString* error = nullptr);

// The fields of a DIB's info header that say what the picture is, as stored.
struct DibHeader {
    quint32 size = 0; // of the info header
    qint64 width = 0;
    qint64 height = 0; // negative for a top-down picture
    int planes = 0;
    int bitCount = 0;
    quint32 compression = 0; // 0 (none) for headers too short to hold it
    quint32 colorsUsed = 0;
};

// The info header at the start of `dib`, a packed DIB (a BMP file image
// without its file header), before any judgement of the values; nullopt
// when the header's size is below 16 (but 12) or beyond the data.
std::optional<DibHeader> readDibHeader(QByteArrayView dib);

// Reads a packed DIB as readBmp reads the same bytes behind a file header:
// the pixels follow the colour table.
bool readDib(QByteArrayView dib, Bitmap& out, QString* error = nullptr);

// Reads the BMP file at `path`. Folders, special files and unreadable files
// are refused; only as much of the file as its headers account for (plus a
// little slack) is read into memory.
bool readBmpFile(const QString& path, Bitmap& out, QString* error = nullptr);
// The same from an open device, read from its position; `error` says why
// without a path.
bool readBmpDevice(QIODevice& file, Bitmap& out, QString* error = nullptr);

struct BmpWriteOptions {
    enum Header {
        Core, // OS/2 1.x, 12 bytes: 16-bit sizes, bottom-up, no compression, 1/4/8/24 bits only
        Info, // BITMAPINFOHEADER, 40 bytes
        V4,   // 108 bytes
        V5,   // 124 bytes
    };
    Header header = Info;
    bool topDown = false;
    // RLE8 for pf8bit, RLE4 for pf4bit; ignored for the other formats.
    bool rle = false;
    // BI_BITFIELDS masks for pf15bit and pf32bit (pf16bit always has them);
    // ignored for the other formats.
    bool bitFields = false;
};

// Encodes `bitmap` as a BMP file image that readBmp gives back pixel for
// pixel in the same pixel format. pfDevice and pfCustom pictures are written
// as 32-bit. A 32-bit picture with an alpha channel needs bit-field masks
// with an alpha mask: it gets BI_BITFIELDS and, when Info was asked for, a V4
// header. Returns an empty array when the picture cannot be written as asked:
// an empty bitmap, an indexed picture with more colours (or a pixel index
// beyond) what its depth can hold, RLE together with top-down, or a Core
// header with anything it cannot express (top-down, RLE, bit fields, alpha,
// 15/16/32-bit pixels, sizes over 65535).
QByteArray writeBmp(const Bitmap& bitmap, const BmpWriteOptions& options = {});
