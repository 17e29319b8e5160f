#include "images/HeifDecoder.h"

#include "platform/ImageLimits.h"

#include <QCoreApplication>

#include <libheif/heif.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {

// libheif and the codecs it links (x265, libaom, dav1d, libde265) cost about
// 6 ms of every start, for pictures most libraries never hold: it is opened
// the first time a HEIF file is met.
#define VEMRA_HEIF_FUNCTIONS(X)                                                                    \
    X(heif_check_filetype)                                                                         \
    X(heif_context_alloc)                                                                          \
    X(heif_context_free)                                                                           \
    X(heif_context_read_from_reader)                                                               \
    X(heif_context_set_max_decoding_threads)                                                       \
    X(heif_context_get_primary_image_handle)                                                       \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_release)                                                                   \
    X(heif_decoding_options_alloc)                                                                 \
    X(heif_decoding_options_free)                                                                  \
    X(heif_decode_image)                                                                           \
    X(heif_image_get_width)                                                                        \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_plane_readonly)                                                               \
    X(heif_image_release)

struct Heif {
#define VEMRA_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    VEMRA_HEIF_FUNCTIONS(VEMRA_HEIF_POINTER)
#undef VEMRA_HEIF_POINTER
    QString error; // why the library could not be used; empty when it can
};

Heif openHeif() {
    Heif heif;
    // The library the headers belong to, by the major version its file name
    // carries.
    const std::string name =
        "libheif.so." + std::to_string(unsigned(LIBHEIF_NUMERIC_VERSION) >> 24);
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        heif.error =
            QStringLiteral("HEIF decoder not available: %1").arg(QString::fromLocal8Bit(dlerror()));
        return heif;
    }
#define VEMRA_HEIF_RESOLVE(symbol)                                                                 \
    heif.symbol = reinterpret_cast<decltype(heif.symbol)>(dlsym(library, #symbol));                \
    if (!heif.symbol)                                                                              \
        heif.error = QStringLiteral("HEIF decoder not available: %1 lacks %2")                     \
                         .arg(QString::fromStdString(name), QStringLiteral(#symbol));
    VEMRA_HEIF_FUNCTIONS(VEMRA_HEIF_RESOLVE)
#undef VEMRA_HEIF_RESOLVE
    // Kept open for the life of the process, as a linked library would be.
    return heif;
}

const Heif& heif() {
    static const Heif library = [] {
        Heif opened = openHeif();
        // Once, as the pictures it costs are passed over one by one.
        if (!opened.error.isEmpty())
            std::fprintf(stderr, "%s: no HEIF pictures: %s\n",
                         qPrintable(QCoreApplication::applicationName()), qPrintable(opened.error));
        return opened;
    }();
    return library;
}

struct ContextFree {
    void operator()(heif_context* c) const { heif().heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif().heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif().heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif().heif_decoding_options_free(o); }
};

bool fail(QString* error, const QString& what) {
    if (error)
        *error = what;
    return false;
}

bool fail(QString* error, const heif_error& e) {
    return fail(error, QString::fromUtf8(e.message ? e.message : "HEIF error"));
}

} // namespace

bool isHeifData(QByteArrayView head) {
    // Every ISO base-media file starts with its "ftyp" box: anything else is
    // answered without loading libheif.
    if (head.size() < 12 || head.sliced(4, 4) != QByteArrayView("ftyp"))
        return false;
    const Heif& lib = heif();
    // Without libheif the decode says why, rather than another reader that
    // the picture is of no format it knows.
    if (!lib.error.isEmpty())
        return true;
    const auto result =
        lib.heif_check_filetype(reinterpret_cast<const uint8_t*>(head.data()),
                                static_cast<int>(qMin<qsizetype>(head.size(), 1 << 20)));
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

namespace {
// The file's bytes, read by libheif through this as it needs them: tile data
// is read when a tile is decoded, so a decode past its deadline fails at its
// next tile rather than running on through thousands.
struct DeadlineReader {
    QByteArrayView data;
    const vemra::PictureFile* file = nullptr;
    int64_t at = 0;
};

int64_t readerPosition(void* user) {
    return static_cast<DeadlineReader*>(user)->at;
}

int readerRead(void* out, size_t size, void* user) {
    auto& r = *static_cast<DeadlineReader*>(user);
    if ((r.file && r.file->expired()) || r.at < 0 || size > size_t(r.data.size() - r.at))
        return 1;
    std::memcpy(out, r.data.data() + r.at, size);
    r.at += int64_t(size);
    return 0;
}

int readerSeek(int64_t position, void* user) {
    auto& r = *static_cast<DeadlineReader*>(user);
    if (position < 0 || position > r.data.size())
        return 1;
    r.at = position;
    return 0;
}

heif_reader_grow_status readerGrow(int64_t size, void* user) {
    return size <= static_cast<DeadlineReader*>(user)->data.size()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

// What a decode holds at its worst, a pixel: libheif's planes (up to 4:4:4,
// 3 bytes), its interleaved RGB(A) and our copy (4 bytes each).
constexpr qint64 kHeifBytesPerPixel = 11;
} // namespace

bool decodeHeif(QByteArrayView data, QImage& out, QString* error, bool upright,
                const vemra::PictureFile* deadline, const vemra::MemoryRoom& room) {
    const Heif& lib = heif();
    if (!lib.error.isEmpty())
        return fail(error, lib.error);
    if (!isHeifData(data))
        return fail(error, QStringLiteral("not a HEIF file"));
    try {
        std::unique_ptr<heif_context, ContextFree> ctx(lib.heif_context_alloc());
        if (!ctx)
            return fail(error, QStringLiteral("out of memory"));
        static const heif_reader reader{1, readerPosition, readerRead, readerSeek, readerGrow};
        DeadlineReader source{data, deadline, 0};
        heif_error err = lib.heif_context_read_from_reader(ctx.get(), &reader, &source, nullptr);
        if (err.code != heif_error_Ok)
            return fail(error, err);
        // Phone pictures are grids of tiles, which libheif decodes in parallel.
        lib.heif_context_set_max_decoding_threads(
            ctx.get(), int(qBound(1u, std::thread::hardware_concurrency(), 64u)));

        heif_image_handle* rawHandle = nullptr;
        err = lib.heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
        std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
        if (err.code != heif_error_Ok)
            return fail(error, err);

        // The handle's size is the one after rotation; check it before the
        // decoder allocates anything.
        const int w = lib.heif_image_handle_get_width(handle.get());
        const int h = lib.heif_image_handle_get_height(handle.get());
        if (!imageFitsLimit(w, h, 32))
            return fail(error, QStringLiteral("image size %1x%2 refused").arg(w).arg(h));
        QString why;
        if (room && !room(qint64(w) * h * kHeifBytesPerPixel, why))
            return fail(error, why);

        const bool alpha = lib.heif_image_handle_has_alpha_channel(handle.get()) != 0;
        std::unique_ptr<heif_decoding_options, OptionsFree> options(
            lib.heif_decoding_options_alloc());
        if (!options)
            return fail(error, QStringLiteral("out of memory"));
        options->ignore_transformations = upright ? 0 : 1;
        heif_image* rawImage = nullptr;
        err = lib.heif_decode_image(
            handle.get(), &rawImage, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
        std::unique_ptr<heif_image, ImageFree> image(rawImage);
        if (deadline && deadline->expired())
            return fail(error, vemra::deadlineMessage());
        if (err.code != heif_error_Ok || !image)
            return fail(error, err);

        const int iw = lib.heif_image_get_width(image.get(), heif_channel_interleaved);
        const int ih = lib.heif_image_get_height(image.get(), heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane =
            lib.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int bytesPerPixel = alpha ? 4 : 3;
        if (!plane || iw <= 0 || ih <= 0 || stride < iw * bytesPerPixel)
            return fail(error, QStringLiteral("decoder gave no pixels"));

        // Straight into the screen's layout: a copy in libheif's byte order
        // converted afterwards held two pictures beside libheif's own.
        QImage decoded(iw, ih, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (decoded.isNull())
            return fail(error, QStringLiteral("out of memory"));
        for (int y = 0; y < ih; ++y) {
            const uint8_t* from = plane + qsizetype(y) * stride;
            auto* to = reinterpret_cast<QRgb*>(decoded.scanLine(y));
            for (int x = 0; x < iw; ++x, from += bytesPerPixel)
                to[x] = qRgba(from[0], from[1], from[2], alpha ? from[3] : 255);
        }
        out = std::move(decoded);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(error, QStringLiteral("out of memory"));
    } catch (...) {
        return fail(error, QStringLiteral("HEIF decoder failed"));
    }
}
