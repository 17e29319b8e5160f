#include "images/Imgcont1.h"

#include "images/ExifOrientation.h"
#include "images/FileExtent.h"
#include "images/FittedJpeg.h"
#include "images/HeifDecoder.h"
#include "images/Metafile.h"
#include "platform/BmpCodec.h"
#include "platform/ImageLimits.h"

#include <QElapsedTimer>
#include <QImageReader>

#include <array>
#include <cstring>
#include <new>
#include <optional>

TImageFacts LastImageFacts;
TImageLoader* ImageLoader = nullptr;

namespace {

bool equals(const QString& ext, const char* literal) {
    return ext == QLatin1String(literal);
}

bool beginsWith(const QString& ext, const char* literal) {
    return ext.startsWith(QLatin1String(literal));
}

quint32 be32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

// The bytes of `pixels` at `bytesPerPixel`: counts read from headers reach
// 2^62, and a cost past any limit stays past it rather than wrapping.
qint64 costOf(qint64 pixels, qint64 bytesPerPixel) {
    constexpr qint64 most = qint64(1) << 50;
    if (pixels <= 0 || bytesPerPixel <= 0)
        return 0;
    return pixels > most / bytesPerPixel ? most : pixels * bytesPerPixel;
}

// What a pixel of a picture Qt decodes to `format` takes; 4 when the
// plugin does not say before decoding.
int bytesPerPixelOf(QImage::Format format) {
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    return format == QImage::Format_Invalid || bits <= 0 ? 4 : (bits + 7) / 8;
}

// The pixels of the largest picture an icon holds, read from each entry's
// own header: the directory's sizes are only what the file says of itself.
qint64 iconLargestEntry(QIODevice& file) {
    if (!file.seek(0))
        return 0;
    const QByteArray head = file.read(6);
    if (head.size() < 6 || head[0] != 0 || head[1] != 0 || head[3] != 0 ||
        (head[2] != 1 && head[2] != 2))
        return 0;
    const int count = uchar(head[4]) | (uchar(head[5]) << 8);
    const QByteArray directory = file.read(qint64(count) * 16);
    qint64 largest = 0;
    for (int i = 0; i + 1 <= count && (i + 1) * 16 <= directory.size(); ++i) {
        const char* entry = directory.constData() + i * 16;
        largest = std::max<qint64>(largest, qint64(uchar(entry[0]) ? uchar(entry[0]) : 256) *
                                                (uchar(entry[1]) ? uchar(entry[1]) : 256));
        const qint64 at =
            qint64(quint32(uchar(entry[12]) | (uchar(entry[13]) << 8) | (uchar(entry[14]) << 16) |
                           (quint32(uchar(entry[15])) << 24)));
        if (!file.seek(at))
            continue;
        const QByteArray picture = file.read(24);
        if (picture.size() == 24 && picture.startsWith("\x89PNG")) {
            largest =
                std::max<qint64>(largest, qint64(be32(picture.constData() + 16) & 0x7FFFFFFF) *
                                              (be32(picture.constData() + 20) & 0x7FFFFFFF));
        } else if (picture.size() >= 12) {
            const auto le = [&](int offset) {
                return qint32(quint32(uchar(picture[offset])) |
                              (quint32(uchar(picture[offset + 1])) << 8) |
                              (quint32(uchar(picture[offset + 2])) << 16) |
                              (quint32(uchar(picture[offset + 3])) << 24));
            };
            // A DIB holds the picture and its mask: twice the height.
            largest = std::max<qint64>(largest, qint64(std::abs(qint64(le(4)))) *
                                                    std::abs(qint64(le(8))) / 2);
        }
    }
    return largest;
}

// `image` (RGB32 or ARGB32) as an indexed picture of exactly its colours;
// null when it has more than 256 or memory runs out.
QImage indexedCopy(const QImage& image) {
    QImage out(image.size(), QImage::Format_Indexed8);
    if (out.isNull())
        return out;
    const QRgb opaque = image.hasAlphaChannel() ? 0 : 0xFF000000u;
    QList<QRgb> table;
    // Each colour's entry, found by open addressing: with at most 256 of
    // them in 1024 slots a look-up takes a probe or two.
    constexpr quint32 kSlots = 1024;
    std::array<QRgb, kSlots> colours{};
    std::array<int, kSlots> entries;
    entries.fill(-1);
    const auto entryOf = [&](QRgb c) {
        quint32 slot = (c * 2654435761u) >> 22;
        while (entries[slot] >= 0 && colours[slot] != c)
            slot = (slot + 1) % kSlots;
        if (entries[slot] < 0 && table.size() < 256) {
            colours[slot] = c;
            entries[slot] = int(table.size());
            table << c;
        }
        return entries[slot];
    };
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int entry = entryOf(src[x] | opaque);
            if (entry < 0)
                return {};
            dst[x] = uchar(entry);
        }
    }
    out.setColorTable(table);
    return out;
}

// A picture a Qt plugin decoded.
struct Decoded {
    QImage image;
    // Its own size, as shown; `image` is smaller when the plugin scaled it
    // while decoding.
    QSize own;
    // Held in the colours of its table (see decodeWithQt): `image` is
    // Indexed8 or Mono.
    bool indexed = false;
};

// Decodes with a Qt image plugin. `format` names the plugin; when empty the
// plugin is chosen from the content among `allowed`. The image may be smaller
// than the picture when `wanted` asks for less and the plugin can scale while
// decoding. With `upright` the picture is turned as its orientation tag says
// (JPEG, TIFF: the plugin reads the tag with the header; WebP: its chunks).
// `ofTable` says the file's header found the picture drawn from a colour
// table. Before decoding, `room` is asked for the most the decode and what
// follows it hold at once. On failure `error` says why, in the plugin's words
// where it has any.
bool decodeWithQt(const vemra::PictureFile& picture, const QByteArray& format, Decoded& out,
                  const TImageLoader::WantedSize& wanted, QString& error,
                  const vemra::MemoryRoom& room, const QList<QByteArray>& allowed = {},
                  bool upright = false, bool ofTable = false) {
    vemra::BoundedFile file(picture);
    if (!file.openBounded(&error))
        return false;
    QImageReader reader(&file, format);
    reader.setAutoTransform(upright);
    reader.setDecideFormatFromContent(format.isEmpty());
    // A named format goes to its own plugin: probing would load every image
    // plugin installed (and their libraries) to ask each in turn.
    reader.setAutoDetectImageFormat(format.isEmpty());
    if (!reader.canRead()) {
        // The reader's own words here are only "unsupported image format".
        error = format.isEmpty()
                    ? QStringLiteral("not a picture of a known format")
                    : QStringLiteral("not a %1 picture").arg(QString::fromLatin1(format).toUpper());
        return false;
    }
    const QByteArray kind = reader.format();
    if (format.isEmpty() && !allowed.contains(kind)) {
        error = QStringLiteral("%1 pictures are not read here")
                    .arg(QString::fromLatin1(kind).toUpper());
        return false;
    }
    const QSize size = reader.size();
    if (size.isValid() && !imageFitsLimit(size.width(), size.height(), 32)) {
        error = QStringLiteral("picture too large (%1 x %2)").arg(size.width()).arg(size.height());
        return false;
    }
    // The plugin turns what it read; WebP's plugin knows no tag, so we turn.
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QImageIOHandler::Transformations ourTurn = QImageIOHandler::TransformationNone;
    if (upright) {
        turn = reader.transformation();
        if (kind == "webp") {
            vemra::BoundedFile chunks(picture);
            ourTurn = chunks.openBounded(nullptr)
                          ? vemra::exifTransformation(vemra::webpOrientation(chunks))
                          : QImageIOHandler::TransformationNone;
            turn = ourTurn;
        }
    }
    const bool quarter = turn & QImageIOHandler::TransformationRotate90;
    // A picture drawn from a colour table keeps exactly the table's colours:
    // a GIF always, and a picture whose header says so (a PNG of a palette or
    // of at most 256 greys). It is decoded at its own size, whatever size is
    // wanted, since scaling while decoding smooths and smoothing invents
    // colours the table does not hold; a GIF, which the plugin gives in 32
    // bits, is made indexed again. The show then stretches it pixel for
    // pixel, as every indexed bitmap (ScaleBitmap).
    const bool indexed = ofTable || kind == "gif";
    // The size wanted is that of the picture as shown; the plugin scales
    // what it stores.
    QSize want;
    if (!indexed && size.isValid() && wanted &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        want = vemra::wantedStoredSize(size, turn, wanted);
        if (want.isValid())
            reader.setScaledSize(want);
    }

    // What the decode holds at its worst: the picture as the plugin gives
    // it, a copy in 32 bits when it gives another depth, a turned copy, and
    // beside them what the format's decoder keeps. A picture shown smaller
    // than it decodes is scaled afterwards, from a premultiplied copy when it
    // has alpha. A GIF's frames are decoded whole whatever the screen shows.
    if (size.isValid()) {
        const qint64 ownPixels = qint64(size.width()) * size.height();
        const QImage::Format layout = reader.imageFormat();
        const int bytes = bytesPerPixelOf(layout);
        // Scaling while decoding saves less than it seems: the JPEG reader
        // decodes at the nearest eighth at or above the size (up to four
        // times its pixels) and scales that; the PNG reader scales only
        // pictures of 8 bits a channel and decodes the others whole.
        qint64 decoded = ownPixels;
        if (want.isValid() && !(kind == "png" && bytes > 4)) {
            const qint64 wantedPixels = qint64(want.width()) * want.height();
            decoded = kind == "jpeg" ? std::min(ownPixels, 4 * wantedPixels) + wantedPixels
                                     : wantedPixels;
        }
        qint64 peak = decoded * bytes;
        if (bytes != 4)
            peak += decoded * 4;
        if (turn != QImageIOHandler::TransformationNone)
            peak += decoded * 4;
        if (kind == "jpeg")
            peak += vemra::jpegCoefficientBytes(picture);
        else if (kind == "tiff")
            peak += ownPixels * 4; // a strip may be the whole picture, decoded raw
        else if (kind == "webp")
            peak += file.size(); // read whole before decoding
        else if (kind == "gif")  // and its indexed copy
            peak = std::max(peak, costOf(file.gifLargestFrame(), 8)) + decoded;
        else if (kind == "ico" || kind == "cur") {
            // A view of its own: the reader's position stays where it is.
            vemra::BoundedFile entries(picture);
            if (entries.openBounded(nullptr))
                peak = std::max(peak, costOf(iconLargestEntry(entries), 8));
        }
        if (!want.isValid() && wanted) {
            const QSize shown = wanted(quarter ? size.transposed() : size);
            if (shown.isValid() && qint64(shown.width()) * shown.height() < decoded)
                peak += qint64(shown.width()) * shown.height() * 4 +
                        (QImage::toPixelFormat(layout).alphaUsage() == QPixelFormat::UsesAlpha
                             ? decoded * 4
                             : 0);
        }
        if (room && !room(peak, error))
            return false;
    }
    QImage image = reader.read();
    if (picture.expired()) {
        error = vemra::deadlineMessage();
        return false;
    }
    if (image.isNull()) {
        error = reader.errorString();
        return false;
    }
    if (ourTurn != QImageIOHandler::TransformationNone) {
        image = vemra::transformedImage(image, ourTurn);
        if (image.isNull()) {
            error = QStringLiteral("not enough memory for the picture");
            return false;
        }
    }
    if (kind == "gif") {
        // More than 256 colours (a frame short of the picture leaves the
        // rest black) stay as they are, in true colour.
        QImage copy = indexedCopy(image);
        if (!copy.isNull())
            image = std::move(copy);
    }
    out.own = size.isValid() ? (quarter ? size.transposed() : size) : image.size();
    out.indexed = indexed && image.colorCount() > 0;
    out.image = std::move(image);
    return true;
}

// Converting in place where Qt can saves allocating (and faulting in) a
// second full-size buffer, which costs more than the conversion itself.
bool assignAs(Bitmap& target, QImage&& image, QImage::Format layout, PixelFormat format) {
    image.convertTo(layout);
    if (image.isNull() || image.format() != layout)
        return false;
    target.assign(std::move(image), format);
    return true;
}

// The picture as pf32bit: ARGB32 when it has an alpha channel, else RGB32.
bool assign32(Bitmap& target, QImage&& image) {
    const bool alpha = image.hasAlphaChannel();
    if (!assignAs(target, std::move(image), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32,
                  PixelFormat::pf32bit))
        return false;
    target.setAlphaFormat(alpha ? AlphaFormat::afDefined : AlphaFormat::afIgnored);
    return true;
}

// A picture as decoded: one held in its table's colours as pf4bit when that
// table has at most 4 bits (and the picture 16 colours), else as pf8bit; any
// other as pf32bit.
bool assignDecoded(Bitmap& target, Decoded&& decoded, int tableBits) {
    if (!decoded.indexed)
        return assign32(target, std::move(decoded.image));
    const bool fourBits = tableBits >= 1 && tableBits <= 4 && decoded.image.colorCount() <= 16;
    return assignAs(target, std::move(decoded.image), QImage::Format_Indexed8,
                    fourBits ? PixelFormat::pf4bit : PixelFormat::pf8bit);
}

// A 24-bit picture: pf24bit, or for the screen pf32bit (see Layout).
bool assign24(Bitmap& target, QImage&& image, TImageLoader::Layout layout) {
    if (layout == TImageLoader::Layout::Screen)
        return assign32(target, std::move(image));
    return assignAs(target, std::move(image), QImage::Format_BGR888, PixelFormat::pf24bit);
}

// An indexed copy with a table of `levels` evenly spaced greys.
bool assignGrey(Bitmap& target, const QImage& image, int levels, PixelFormat format) {
    QList<QRgb> table;
    for (int i = 0; i < levels; ++i) {
        const int v = levels > 1 ? i * 255 / (levels - 1) : 0;
        table << qRgb(v, v, v);
    }
    QImage converted = image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
    if (converted.isNull())
        return false;
    target.assign(std::move(converted), format);
    return true;
}

// What a PNG's header chunks say, read without decoding the image.
struct PngInfo {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colorType = 0;
    bool hasTrns = false;
    QRgb transparentColor = 0;

    int bitsPerPixel() const {
        switch (colorType) {
        case 0:
        case 3:
            return bitDepth;
        case 2:
            return 3 * bitDepth;
        case 4:
            return 2 * bitDepth;
        case 6:
            return 4 * bitDepth;
        default:
            return 0;
        }
    }
};

std::optional<PngInfo> readPngInfo(QIODevice& f) {
    if (!f.seek(0))
        return std::nullopt;
    const QByteArray head = f.read(8 + 8 + 13);
    if (head.size() < 29 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    PngInfo info;
    info.width = int(be32(head.constData() + 16) & 0x7FFFFFFF);
    info.height = int(be32(head.constData() + 20) & 0x7FFFFFFF);
    info.bitDepth = uchar(head[24]);
    info.colorType = uchar(head[25]);
    // Only the depths a PNG may have: the transparent grey below divides by
    // the depth's largest value, which a depth of 0 makes zero.
    if (info.bitsPerPixel() == 0 || (info.bitDepth & (info.bitDepth - 1)) != 0 ||
        info.bitDepth > 16)
        return std::nullopt;

    // Walk the chunks up to the image data for the palette and transparency.
    QByteArray palette;
    f.seek(8 + 8 + 13 + 4);
    for (int chunks = 0; chunks < 4096; ++chunks) {
        const QByteArray header = f.read(8);
        if (header.size() < 8)
            break;
        const quint32 length = be32(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF)
            break;
        if (type == "PLTE" || type == "tRNS") {
            const QByteArray data = f.read(qMin<qint64>(length, 1024));
            if (type == "PLTE") {
                palette = data;
            } else {
                info.hasTrns = true;
                if (info.colorType == 0 && data.size() >= 2) {
                    const int v = info.bitDepth == 16
                                      ? uchar(data[0])
                                      : uchar(data[1]) * 255 / ((1 << info.bitDepth) - 1);
                    info.transparentColor = qRgb(v, v, v);
                } else if (info.colorType == 2 && data.size() >= 6) {
                    const int shift = info.bitDepth == 16 ? 0 : 1;
                    info.transparentColor = qRgb(uchar(data[0 + shift]), uchar(data[2 + shift]),
                                                 uchar(data[4 + shift]));
                } else if (info.colorType == 3) {
                    for (qsizetype i = 0; i < data.size(); ++i) {
                        if (uchar(data[i]) < 255 && palette.size() >= 3 * i + 3) {
                            info.transparentColor =
                                qRgb(uchar(palette[3 * i]), uchar(palette[3 * i + 1]),
                                     uchar(palette[3 * i + 2]));
                            break;
                        }
                    }
                }
            }
            f.seek(f.pos() + (qint64(length) - qMin<qint64>(length, 1024)) + 4);
        } else {
            f.seek(f.pos() + qint64(length) + 4);
        }
    }
    return info;
}

// Bits per pixel of a GIF's colour table: the global one, else the first
// frame's own; 0 for no GIF.
int gifBitsPerPixel(const vemra::PictureFile& file) {
    const QByteArray head = file.head(64 * 1024);
    if (head.size() < 13 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return 0;
    const uchar packed = uchar(head[10]);
    if (packed & 0x80)
        return (packed & 7) + 1;
    qsizetype pos = 13;
    while (pos < head.size()) {
        const uchar block = uchar(head[pos]);
        if (block == 0x2C) {
            if (pos + 9 >= head.size())
                return 0;
            const uchar local = uchar(head[pos + 9]);
            return (local & 0x80) ? (local & 7) + 1 : 0;
        }
        if (block != 0x21 || pos + 2 >= head.size())
            return 0;
        pos += 2; // introducer and label, then sub-blocks up to the terminator
        while (pos < head.size() && head[pos] != 0)
            pos += uchar(head[pos]) + 1;
        ++pos;
    }
    return 0;
}

// The formats the system imaging codecs decode by content.
const QList<QByteArray> kWicFormats{"bmp", "jpeg", "png", "gif", "tiff", "ico", "webp", "cur"};

} // namespace

QString UpperExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return {};
    QString ext = path.mid(dot);
    for (QChar& c : ext) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return ext;
}

ImageKind ImageKindOfFile(const QString& path) {
    const QString ext = UpperExtension(path);
    if (equals(ext, ".BMP") || equals(ext, ".DIB"))
        return ikBmp;
    if (equals(ext, ".GIF"))
        return ikGif;
    if (equals(ext, ".PNG"))
        return ikPng;
    if (beginsWith(ext, ".JP"))
        return ikJpeg;
    if (equals(ext, ".WEBP"))
        return ikWebp;
    if (equals(ext, ".ICO"))
        return ikIco;
    if (beginsWith(ext, ".TIF"))
        return ikTiff;
    if (equals(ext, ".HEIC") || equals(ext, ".HEIF"))
        return ikHeic;
    return ikUnsupported;
}

TImageLoader::TImageLoader() {
    // Qt refuses pictures over 128 MB by default; ours is the machine-sized
    // limit, so large photos load and absurd sizes are still refused.
    QImageReader::setAllocationLimit(int(qMin<qint64>(maxDecodedImageBytes() >> 20, 1 << 30)));
}

void TImageLoader::SetAutoRotate(bool on) {
    m_autoRotate = on;
}

void TImageLoader::SetJpegOptions(bool progressiveDisplay, bool smoothing) {
    m_progressiveDisplay = progressiveDisplay;
    m_smoothing = smoothing;
}

struct TImageLoader::Load {
    TImageFacts& facts;
    const WantedSize& wanted;
    Layout layout = Layout::AsFile;
    // The one-picture limit, then the caller's say.
    vemra::MemoryRoom room;
    vemra::PictureFile* file = nullptr;
    QString error;
    // The picture route found a decoder for the extension (and so has its own reason).
    bool hadDecoder = false;
    bool done(int w, int h, int bitCount) {
        facts = {w, h, bitCount};
        return true;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
    bool noMemory() { return fail(QStringLiteral("not enough memory for the picture")); }
};

bool TImageLoader::LoadImageFile(const QString& path, Bitmap& target, QString* error) {
    return LoadImageFile(path, target, LastImageFacts, {}, error);
}

bool TImageLoader::LoadImageFile(const QString& path, Bitmap& target, TImageFacts& facts,
                                 const WantedSize& wanted, QString* error, Layout layout,
                                 const vemra::MemoryRoom& room, bool* outOfTime) const {
    vemra::PictureFile file;
    Load load{facts, wanted, layout, {}, &file, {}};
    load.room = [&room, &load](qint64 peak, QString& why) {
        const qint64 limit = maxDecodedImageBytes();
        if (peak > limit) {
            constexpr qint64 MiB = qint64(1) << 20;
            why = QStringLiteral("decoding needs %1 MB, more than the %2 MB one picture may take")
                      .arg((peak + MiB - 1) / MiB)
                      .arg(limit / MiB);
            return false;
        }
        if (!room)
            return true;
        // Time spent waiting for memory is not the decoder's.
        QElapsedTimer waited;
        waited.start();
        const qint64 cpu = DecodeDeadline::processorNs();
        const bool granted = room(peak, why);
        if (load.file)
            load.file->deadline().excuse(DecodeDeadline::processorNs() - cpu, waited.elapsed());
        return granted;
    };
    const bool loaded = LoadRoutes(path, target, load);
    if (outOfTime)
        *outOfTime = !loaded && file.expired();
    if (!loaded && error)
        *error = load.error.isEmpty() ? QStringLiteral("cannot be read") : load.error;
    return loaded;
}

bool TImageLoader::LoadRoutes(const QString& path, Bitmap& target, Load& load) const {
    // A path cannot hold NUL on Linux; such a name cannot be a file. The
    // file is opened once, and only a regular file is read: a named pipe
    // would block the show forever, a device could be read without end.
    if (path.contains(QChar(0)))
        return load.fail(QStringLiteral("the name holds a NUL character"));
    if (!load.file->open(path, &load.error))
        return false;
    load.file->setDeadline(DecodeDeadline());
    const QString ext = UpperExtension(path);
    if (equals(ext, ".BMP") || equals(ext, ".DIB"))
        return LoadBitmapRoute(target, load);
    if (equals(ext, ".GIF"))
        return LoadGifRoute(target, load);
    if (equals(ext, ".PNG"))
        return LoadPngRoute(target, load);
    if (beginsWith(ext, ".JP"))
        return LoadJpegRoute(target, load);
    if (equals(ext, ".WEBP") || equals(ext, ".ICO") || beginsWith(ext, ".TIF"))
        return LoadWicRoute(target, load);
    if (beginsWith(ext, ".WMF") || beginsWith(ext, ".EMF"))
        return LoadPictureRoute(path, target, load);
    if (equals(ext, ".HEIC") || equals(ext, ".HEIF"))
        return LoadWicRoute(target, load);
    if (LoadWicRoute(target, load))
        return true;
    // The second chance says why only when it had a decoder to try; else the
    // content was no picture the first route knew, which is the better reason.
    const QString byContent = load.error;
    if (LoadPictureRoute(path, target, load))
        return true;
    if (!load.hadDecoder)
        load.error = byContent;
    return false;
}

bool TImageLoader::LoadBitmapRoute(Bitmap& target, Load& load) const {
    target.clear();
    // The file is read whole into memory, decoded beside it, and the screen
    // copy is made in 32 bits beside that.
    const QByteArray head = load.file->head(14 + 124);
    if (head.startsWith("BM")) {
        if (const std::optional<DibHeader> dib = readDibHeader(QByteArrayView(head).sliced(14))) {
            const qint64 pixels = costOf(std::min<qint64>(std::abs(dib->width), 1 << 30),
                                         std::min<qint64>(std::abs(dib->height), 1 << 30));
            const qint64 peak =
                load.file->size() + costOf(pixels, std::clamp(dib->bitCount, 8, 64) / 8 + 4);
            if (pixels > 0 && !load.room(peak, load.error))
                return false;
        }
    }
    Bitmap loaded;
    QString why;
    vemra::BoundedFile file(*load.file);
    if (!file.openWhole() || !readBmpDevice(file, loaded, &why))
        return load.fail(load.file->expired() ? vemra::deadlineMessage() : why);
    const std::optional<int> bits = BitmapBitCount(loaded);
    if (!bits)
        return load.fail(QStringLiteral("pixel layout of unknown depth"));
    target = std::move(loaded);
    return load.done(target.width(), target.height(), *bits);
}

bool TImageLoader::LoadGifRoute(Bitmap& target, Load& load) const {
    Decoded decoded;
    if (!decodeWithQt(*load.file, "gif", decoded, load.wanted, load.error, load.room))
        return false;
    const int bits = gifBitsPerPixel(*load.file);
    const QSize size = decoded.own;
    if (!assignDecoded(target, std::move(decoded), bits))
        return load.noMemory();
    return load.done(size.width(), size.height(), bits);
}

bool TImageLoader::LoadPngRoute(Bitmap& target, Load& load) const {
    vemra::BoundedFile header(*load.file);
    if (!header.openBounded(&load.error))
        return false;
    const std::optional<PngInfo> info = readPngInfo(header);
    if (!info)
        return load.fail(QStringLiteral("not a PNG picture"));
    // A palette or grey picture ends indexed: quantised from a smoothed
    // decode, its table would not be its own.
    const bool indexed = info->colorType == 3 || (info->colorType == 0 && info->bitDepth <= 8);
    Decoded decoded;
    if (!decodeWithQt(*load.file, "png", decoded, load.wanted, load.error, load.room, {}, false,
                      indexed))
        return false;
    QImage image = std::move(decoded.image);
    const QSize size = decoded.own;
    target.clear();
    const int bits = info->bitsPerPixel();
    // The depth is recorded before the conversion; a conversion that fails
    // leaves it describing this file while the size still describes the last.
    load.facts.BitCount = bits;

    // Only the 32-bit layout and the colour table of a palette keep transparency.
    const bool keepsAlpha = bits == 32 || info->colorType == 3 ||
                            (bits != 16 && (info->colorType == 4 || info->colorType == 6));
    if (!keepsAlpha && image.hasAlphaChannel())
        image = laidOverBlack(std::move(image));

    bool converted = false;
    if (bits == 32) {
        converted = assignAs(target, std::move(image), QImage::Format_ARGB32, PixelFormat::pf32bit);
        target.setAlphaFormat(AlphaFormat::afDefined);
    } else if (bits == 16) {
        converted = assign24(target, std::move(image), load.layout);
    } else if (bits == 8 && info->colorType == 3) {
        converted =
            assignAs(target, std::move(image), QImage::Format_Indexed8, PixelFormat::pf8bit);
    } else if (bits == 8) {
        converted = assignGrey(target, image, 256, PixelFormat::pf8bit);
    } else if (bits == 1) {
        converted = assignAs(target, std::move(image), QImage::Format_Mono, PixelFormat::pf1bit);
    } else if ((bits == 2 || bits == 4) && info->colorType == 3) {
        converted =
            assignAs(target, std::move(image), QImage::Format_Indexed8, PixelFormat::pf4bit);
    } else if (bits == 2 || bits == 4) {
        converted = assignGrey(target, image, 1 << bits, PixelFormat::pf4bit);
    } else if (info->colorType == 4 || info->colorType == 6) {
        converted = assignAs(target, std::move(image), QImage::Format_ARGB32, PixelFormat::pf32bit);
        target.setAlphaFormat(AlphaFormat::afDefined);
    } else {
        converted = assign24(target, std::move(image), load.layout);
    }
    if (!converted)
        return load.noMemory();
    target.setTransparent(info->hasTrns || info->colorType == 4 || info->colorType == 6);
    target.setTransparentColor(info->transparentColor);
    load.facts.Width = size.width();
    load.facts.Height = size.height();
    return true;
}

bool TImageLoader::LoadJpegRoute(Bitmap& target, Load& load) const {
    // Progressive display draws a picture while it arrives and smoothing
    // softens the blocks of progressive files; Qt's decoder shows a picture
    // only when complete and already smooths, so both options are taken and
    // change nothing here.
    Q_UNUSED(m_progressiveDisplay);
    Q_UNUSED(m_smoothing);
    Decoded decoded;
    // For the screen, a photo shown smaller is decoded straight to that size.
    const vemra::FittedDecode fitted =
        load.layout == Layout::Screen
            ? vemra::decodeJpegFitted(*load.file, load.wanted, m_autoRotate, decoded.image,
                                      decoded.own, load.error, load.room)
            : vemra::FittedDecode::NotHere;
    if (fitted == vemra::FittedDecode::Failed)
        return false;
    if (fitted == vemra::FittedDecode::NotHere &&
        !decodeWithQt(*load.file, "jpeg", decoded, load.wanted, load.error, load.room, {},
                      m_autoRotate))
        return false;
    const QSize size = decoded.own;
    if (!assign24(target, std::move(decoded.image), load.layout))
        return load.noMemory();
    return load.done(size.width(), size.height(), 24);
}

bool TImageLoader::LoadWicRoute(Bitmap& target, Load& load) const {
    Decoded decoded;
    const QByteArray head = load.file->head(4096);
    if (isHeifData(head)) {
        QByteArray bytes;
        QString why;
        if (!vemra::readAccountedBytes(*load.file, bytes, &why))
            return load.fail(why);
        // The file's bytes stay held beside the decode.
        const vemra::MemoryRoom room = [&](qint64 peak, QString& error) {
            return load.room(peak + bytes.size(), error);
        };
        if (!decodeHeif(bytes, decoded.image, &why, m_autoRotate, load.file, room))
            return load.fail(why);
        decoded.own = decoded.image.size();
    } else if (!decodeWithQt(*load.file, QByteArray(), decoded, load.wanted, load.error, load.room,
                             kWicFormats, m_autoRotate)) {
        return false;
    }
    const QSize size = decoded.own;
    const int tableBits = decoded.indexed ? gifBitsPerPixel(*load.file) : 0;
    if (!assignDecoded(target, std::move(decoded), tableBits))
        return load.noMemory();
    return load.done(size.width(), size.height(), BitmapBitCount(target).value_or(0));
}

bool TImageLoader::LoadPictureRoute(const QString& path, Bitmap& target, Load& load) const {
    // The picture object picks its graphic class by the exact extension.
    const QString ext = UpperExtension(path).mid(1).toLower();
    if (ext == QLatin1String("bmp") || ext == QLatin1String("dib")) {
        load.hadDecoder = true;
        return LoadBitmapRoute(target, load);
    }
    Decoded decoded;
    if (ext == QLatin1String("wmf") || ext == QLatin1String("emf")) {
        load.hadDecoder = true;
        QByteArray bytes;
        QString why;
        if (!vemra::readAccountedBytes(*load.file, bytes, &why))
            return load.fail(why);
        const bool ok = ext == QLatin1String("wmf")
                            ? renderWmf(bytes, decoded.image, &why, load.wanted, &decoded.own)
                            : renderEmf(bytes, decoded.image, &why, load.wanted, &decoded.own);
        if (!ok)
            return load.fail(why);
    } else {
        static const QList<QByteArray> known = QImageReader::supportedImageFormats();
        const QByteArray format = ext == QLatin1String("jpe") || ext == QLatin1String("jfif")
                                      ? QByteArray("jpeg")
                                      : ext.toLatin1();
        if (ext.isEmpty() || !known.contains(format)) {
            load.hadDecoder = false;
            return load.fail(ext.isEmpty()
                                 ? QStringLiteral("no decoder for a name without extension")
                                 : QStringLiteral("no decoder for .%1 files").arg(ext));
        }
        load.hadDecoder = true;
        if (!decodeWithQt(*load.file, format, decoded, load.wanted, load.error, load.room))
            return false;
    }
    const QSize size = decoded.own;
    if (!assign32(target, std::move(decoded.image)))
        return load.noMemory();
    return load.done(size.width(), size.height(), 0);
}

QImage laidOverBlack(QImage image) {
    if (!image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_RGB32);
        return image;
    }
    image.convertTo(QImage::Format_ARGB32);
    if (image.format() != QImage::Format_ARGB32)
        return {};
    // Over black, a colour keeps alpha/255 of itself: its premultiplied value.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qPremultiply(row[x]) | 0xFF000000u;
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

Bitmap StartImageSource(const Bitmap& bitmap, const QImage& display) {
    if (display.isNull() || (!bitmap.empty() && !bitmap.image().hasAlphaChannel()))
        return bitmap;
    Bitmap shown;
    shown.assign(display, PixelFormat::pf32bit);
    return shown;
}

QRgb ToneColor(int kind, int i) {
    const int p90 = static_cast<int>(i * 0.9), p78 = static_cast<int>(i * 0.78);
    switch (kind) {
    case 1:
        return qRgb(i, p90, p78);
    case 2:
        return qRgb(p78, p90, i);
    case 3:
        return qRgb(p90, i, p78);
    default:
        return qRgb(i, i, i);
    }
}

namespace {
void putLe16(char* p, quint32 v) {
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}
void putLe32(char* p, quint32 v) {
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}
quint32 getLe32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}
void putToneEntry(char* entry, int kind, int level) {
    const QRgb c = ToneColor(kind, level);
    entry[0] = char(qBlue(c));
    entry[1] = char(qGreen(c));
    entry[2] = char(qRed(c));
    entry[3] = 0;
}
} // namespace

QList<QRgb> RetonedColorTable(const QList<QRgb>& table, int kind) {
    QList<QRgb> toned;
    toned.reserve(table.size());
    for (const QRgb c : table)
        toned << ToneColor(kind, GreyLevel(qBlue(c), qGreen(c), qRed(c)));
    return toned;
}

bool TImageLoader::BuildIndexedBmp(QByteArray& stream, int w, int h,
                                   IndexedBmpLayout& layout) const {
    // Sizes are taken as 16-bit values, as the header fields were always filled.
    const quint32 W = quint16(w), H = quint16(h);
    const qint64 stride = (W * 8 + 31) / 32 * 4;
    const qint64 size = 1078 + stride * H;
    if (!fitsOneBlock(size))
        return false;
    try {
        stream.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (stream.size() != size)
        return false;
    char* d = stream.data();
    std::memset(d, 0, 54);
    d[0] = 'B';
    d[1] = 'M';
    putLe32(d + 2, quint32(stride * H + 1024 + 54));
    putLe32(d + 10, 1078);
    putLe32(d + 14, 40);
    putLe32(d + 18, W);
    putLe32(d + 22, H);
    putLe16(d + 26, 1);
    putLe16(d + 28, 8);
    putLe32(d + 34, quint32(stride * H));
    putLe32(d + 46, 256);
    layout.colorTable = 54;
    layout.rowZero = 1078 + (qsizetype(H) - 1) * stride;
    layout.stride = stride;
    return true;
}

bool TImageLoader::MakeTonedCopy(Bitmap& target, const Bitmap& picture, int kind,
                                 bool* memoryShort) const {
    if (memoryShort)
        *memoryShort = false;
    const int W = picture.width(), H = picture.height();
    if (W > 65535 || H > 65535)
        return false;
    QByteArray stream;
    try {
        const PixelFormat format = picture.pixelFormat();
        if (format == PixelFormat::pf24bit || format == PixelFormat::pf32bit) {
            IndexedBmpLayout layout;
            if (!BuildIndexedBmp(stream, W, H, layout)) {
                if (memoryShort)
                    *memoryShort = true;
                return false;
            }
            char* base = stream.data();
            const int bytesPerPixel = format == PixelFormat::pf24bit ? 3 : 4;
            for (int y = 0; y < H; ++y) {
                const uchar* src = picture.scanLine(y);
                auto* dst =
                    reinterpret_cast<uchar*>(base + layout.rowZero - qsizetype(y) * layout.stride);
                for (int x = 0; x < W; ++x, src += bytesPerPixel)
                    dst[x] = uchar(GreyLevel(src[0], src[1], src[2]));
            }
            for (int i = 0; i < 256; ++i)
                putToneEntry(base + layout.colorTable + 4 * i, kind, i);
        } else if (format == PixelFormat::pf8bit || format == PixelFormat::pf4bit ||
                   format == PixelFormat::pf1bit) {
            stream = writeBmp(picture);
            if (stream.size() < 54 || !stream.startsWith("BM"))
                return false;
            char* base = stream.data();
            quint32 n = getLe32(base + 46);
            if (n == 0)
                n = 1u << quint16(uchar(base[28]) | (uchar(base[29]) << 8));
            for (quint32 i = 0; i < n && 54 + 4 * qsizetype(i) + 4 <= stream.size(); ++i) {
                char* entry = base + 54 + 4 * i;
                putToneEntry(entry, kind,
                             GreyLevel(uchar(entry[0]), uchar(entry[1]), uchar(entry[2])));
            }
        } else {
            return false;
        }
        Bitmap toned;
        if (!readBmp(stream, toned))
            return false;
        target = std::move(toned);
        return true;
    } catch (const std::bad_alloc&) {
        if (memoryShort)
            *memoryShort = true;
        return false;
    }
}

TImageLoader& CreateImageLoader() {
    static TImageLoader instance;
    ImageLoader = &instance;
    return instance;
}
