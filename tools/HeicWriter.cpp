/*
 * Copies a QImage into a libheif image, encodes it as HEVC and collects the finished file in a
 * byte array. Objects that libheif hands out through a raw pointer go into a unique_ptr once the
 * call has succeeded, so an early return frees what exists by then. The file's bytes arrive
 * through appendTo, which libheif calls while the context is being written.
 */
#include "tools/HeicWriter.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderFree {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct OptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// The userdata is the QByteArray given to heif_context_write. Data is appended, so the file may
// arrive in one piece or several.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
} // namespace

QByteArray encodeHeic(const QImage& image, int quality, bool alpha, int orientation) {
    if (image.isNull())
        return {};
    // Both formats keep their bytes in R, G, B(, A) order in memory, which is the layout of the
    // interleaved chroma chosen below, so rows can be copied as they are.
    const QImage rgb =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    heif_image* rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageFree> heifImage(rawImage);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, rgb.width(), rgb.height(),
                             8)
            .code != heif_error_Ok)
        return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    const int rowBytes = rgb.width() * (alpha ? 4 : 3);
    // The two sides pad their rows independently, so each row is copied alone and without padding:
    // 101 RGB pixels are 303 bytes, while QImage's scan line takes 304.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rowBytes));

    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, EncoderFree> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
    if (!options)
        return {};
    // The enum uses EXIF's own numbers, so a plain cast is enough for 1 to 8.
    options->image_orientation = heif_orientation(orientation);
    if (heif_context_encode_image(ctx.get(), heifImage.get(), encoder.get(), options.get(), nullptr)
            .code != heif_error_Ok)
        return {};

    QByteArray out;
    heif_writer writer{1, &appendTo};
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok)
        return {};
    return out;
}
