#include "images/FittedJpeg.h"

#include "images/ExifOrientation.h"
#include "images/FileExtent.h"
#include "platform/ImageLimits.h"

#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vemra {

namespace {

// How much of each source pixel (or row) goes into each target one, in
// 1/4096ths of the target pixel, for an area average of `source` down to
// `target` (target <= source).
struct Taps {
    int source = 0;
    std::vector<int> first;   // the first source index of each target index
    std::vector<int> offset;  // where its weights start in `weights`
    std::vector<int> count;   // how many source indexes it takes
    std::vector<int> weights; // summing to 4096 for each target index
};

constexpr int kWeightBits = 12;

Taps areaTaps(int source, int target) {
    Taps taps;
    taps.source = source;
    taps.first.resize(size_t(target));
    taps.offset.resize(size_t(target));
    taps.count.resize(size_t(target));
    // In units where a source pixel is `target` long and a target pixel
    // `source` long: both cover source * target units.
    for (int t = 0; t < target; ++t) {
        const qint64 left = qint64(t) * source, right = left + source;
        const int s0 = int(left / target), s1 = int((right - 1) / target);
        taps.first[size_t(t)] = s0;
        taps.offset[size_t(t)] = int(taps.weights.size());
        taps.count[size_t(t)] = s1 - s0 + 1;
        int sum = 0, largest = 0;
        for (int s = s0; s <= s1; ++s) {
            const qint64 overlap =
                std::min(right, qint64(s + 1) * target) - std::max(left, qint64(s) * target);
            const int w = int((overlap * (1 << kWeightBits) + source / 2) / source);
            taps.weights.push_back(w);
            sum += w;
            if (w > taps.weights[size_t(taps.offset[size_t(t)] + largest)])
                largest = s - s0;
        }
        taps.weights[size_t(taps.offset[size_t(t)] + largest)] += (1 << kWeightBits) - sum;
    }
    return taps;
}

// Everything with a destructor lives here, outside the reach of libjpeg's
// error jump.
struct Work {
    QByteArrayView data;
    QSize want;
    QImage out;
    Taps columns, rows;
    std::vector<JSAMPLE> band;    // rows as libjpeg gives them, BGRX
    std::vector<quint32> across;  // one source row averaged across: B, G, R x 256
    std::vector<quint32> sums[2]; // target rows being summed, B, G, R
    QString error;
};

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Damaged data is decoded as far as it goes, as Qt's reader does, without a
// word on standard error.
extern "C" void keepQuiet(j_common_ptr) {}

// Adds source row `y` (its pixels in `row`) into the target rows it covers and
// writes out each target row it completes.
void addRow(Work& w, const JSAMPLE* row, int y) {
    const int width = w.want.width();
    for (int x = 0; x < width; ++x) {
        const int first = w.columns.first[size_t(x)], count = w.columns.count[size_t(x)];
        const int* weight = &w.columns.weights[size_t(w.columns.offset[size_t(x)])];
        quint32 b = 0, g = 0, r = 0;
        for (int k = 0; k < count; ++k) {
            const JSAMPLE* p = row + size_t(first + k) * 4;
            b += quint32(weight[k]) * p[0];
            g += quint32(weight[k]) * p[1];
            r += quint32(weight[k]) * p[2];
        }
        // 8 bits of fraction are kept: a sum of 4096ths times 255 would
        // overflow once weighted down the rows as well.
        constexpr int shift = kWeightBits - 8;
        w.across[size_t(x) * 3] = (b + (1u << (shift - 1))) >> shift;
        w.across[size_t(x) * 3 + 1] = (g + (1u << (shift - 1))) >> shift;
        w.across[size_t(x) * 3 + 2] = (r + (1u << (shift - 1))) >> shift;
    }
    // A source row reaches at most two target rows, the target being smaller.
    const int height = w.want.height();
    const int top = int(qint64(y) * height / w.rows.source);
    const int bottom = std::min(height - 1, int((qint64(y + 1) * height - 1) / w.rows.source));
    for (int t = top; t <= bottom; ++t) {
        const int k = y - w.rows.first[size_t(t)];
        if (k < 0 || k >= w.rows.count[size_t(t)])
            continue;
        const quint32 weight = quint32(w.rows.weights[size_t(w.rows.offset[size_t(t)] + k)]);
        std::vector<quint32>& sum = w.sums[t & 1];
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += weight * w.across[i];
        if (k + 1 == w.rows.count[size_t(t)]) {
            auto* out = reinterpret_cast<QRgb*>(w.out.scanLine(t));
            constexpr int shift = kWeightBits + 8;
            constexpr quint32 half = 1u << (shift - 1);
            for (int x = 0; x < width; ++x) {
                const quint32* s = &sum[size_t(x) * 3];
                out[x] = 0xFF000000u | (((s[2] + half) >> shift) << 16) |
                         (((s[1] + half) >> shift) << 8) | ((s[0] + half) >> shift);
            }
            std::fill(sum.begin(), sum.end(), 0u);
        }
    }
}

// The decode itself, between libjpeg's error jump and its return: nothing
// here has a destructor to skip.
FittedDecode decode(Work& w) {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOnError;
    errors.pub.output_message = keepQuiet;
    if (setjmp(errors.jump)) {
        char message[JMSG_LENGTH_MAX];
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_decompress(&cinfo);
        w.error = QString::fromLocal8Bit(message);
        return FittedDecode::Failed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(w.data.data()),
                 static_cast<unsigned long>(w.data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != 3 ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return FittedDecode::NotHere;
    }
    // The smallest of libjpeg's scales, n/8, whose picture still covers the
    // size wanted.
    cinfo.out_color_space = JCS_EXT_BGRX;
    cinfo.scale_denom = 8;
    for (unsigned n = 1; n <= 8; ++n) {
        cinfo.scale_num = n;
        jpeg_calc_output_dimensions(&cinfo);
        if (int(cinfo.output_width) >= w.want.width() &&
            int(cinfo.output_height) >= w.want.height())
            break;
    }
    if (int(cinfo.output_width) < w.want.width() || int(cinfo.output_height) < w.want.height()) {
        jpeg_destroy_decompress(&cinfo);
        return FittedDecode::NotHere;
    }
    jpeg_start_decompress(&cinfo);
    const int sourceWidth = int(cinfo.output_width), sourceHeight = int(cinfo.output_height);
    const int bandRows = std::max(1, cinfo.rec_outbuf_height);
    w.columns = areaTaps(sourceWidth, w.want.width());
    w.rows = areaTaps(sourceHeight, w.want.height());
    w.band.assign(size_t(sourceWidth) * 4 * size_t(bandRows), 0);
    w.across.assign(size_t(w.want.width()) * 3, 0);
    for (auto& sum : w.sums)
        sum.assign(size_t(w.want.width()) * 3, 0);
    w.out = QImage(w.want, QImage::Format_RGB32);
    if (w.out.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        w.error = QStringLiteral("not enough memory for the picture");
        return FittedDecode::Failed;
    }
    JSAMPROW rows[16];
    for (int i = 0; i < bandRows && i < 16; ++i)
        rows[i] = w.band.data() + size_t(sourceWidth) * 4 * size_t(i);
    while (int(cinfo.output_scanline) < sourceHeight) {
        const int y = int(cinfo.output_scanline);
        const int got = int(jpeg_read_scanlines(&cinfo, rows, JDIMENSION(std::min(bandRows, 16))));
        for (int i = 0; i < got; ++i)
            addRow(w, rows[i], y + i);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return FittedDecode::Done;
}

} // namespace

QSize wantedStoredSize(QSize stored, QImageIOHandler::Transformations turn,
                       const std::function<QSize(QSize)>& wanted) {
    const bool quarter = turn & QImageIOHandler::TransformationRotate90;
    QSize want = wanted(quarter ? stored.transposed() : stored);
    if (quarter)
        want.transpose();
    if (!want.isValid() || want.isEmpty() || want.width() >= stored.width() ||
        want.height() >= stored.height())
        return {};
    return want;
}

FittedDecode decodeJpegFitted(const QString& path, const std::function<QSize(QSize)>& wanted,
                              bool upright, QImage& out, QSize& own, QString& error) {
    if (!wanted)
        return FittedDecode::NotHere;
    // The header first: a picture not shown smaller is read only by Qt's reader.
    BoundedFile file(path);
    QString why;
    if (!file.openBounded(&why))
        return FittedDecode::NotHere; // Qt's route says why, as for any JPEG
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QSize stored, want;
    {
        QImageReader reader(&file, "jpeg");
        reader.setAutoTransform(upright);
        stored = reader.size();
        if (!stored.isValid() || !imageFitsLimit(stored.width(), stored.height(), 32))
            return FittedDecode::NotHere;
        if (upright)
            turn = reader.transformation();
        want = wantedStoredSize(stored, turn, wanted);
    }
    if (!want.isValid())
        return FittedDecode::NotHere;
    QByteArray bytes;
    if (!readAccountedBytes(file, bytes, &error))
        return FittedDecode::Failed;
    Work work;
    work.data = QByteArrayView(bytes);
    work.want = want;
    const FittedDecode result = decode(work);
    if (result == FittedDecode::Failed)
        error = work.error;
    if (result != FittedDecode::Done)
        return result;
    QImage image = std::move(work.out);
    if (turn != QImageIOHandler::TransformationNone) {
        image = transformedImage(image, turn);
        if (image.isNull()) {
            error = QStringLiteral("not enough memory for the picture");
            return FittedDecode::Failed;
        }
    }
    own = turn & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
    out = std::move(image);
    return FittedDecode::Done;
}

} // namespace vemra
