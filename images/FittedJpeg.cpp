#include "images/FittedJpeg.h"

#include "images/ExifOrientation.h"
#include "images/FileExtent.h"
#include "platform/ImageLimits.h"

#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// jpeglib.h and jerror.h need FILE and size_t declared first.
#include <jerror.h>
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

// Each target pixel's share of a source row, as pairs of neighbouring source
// pixels: one multiply-add of two pixels' channels by two weights at a time.
// A pair's second weight is 0 where a target pixel takes an odd number of
// source pixels; the pixel it names is then read but adds nothing (rows keep
// one spare pixel for it at their end).
struct ColumnPairs {
    std::vector<int> start;      // target x's pairs are start[x] .. start[x + 1]
    std::vector<int> pixel;      // the first source pixel of each pair
    std::vector<quint32> weight; // its weight in the low 16 bits, the next's above
};

ColumnPairs columnPairs(const Taps& taps) {
    ColumnPairs pairs;
    const size_t width = taps.first.size();
    pairs.start.reserve(width + 1);
    for (size_t x = 0; x < width; ++x) {
        pairs.start.push_back(int(pairs.pixel.size()));
        const int* w = &taps.weights[size_t(taps.offset[x])];
        for (int k = 0; k < taps.count[x]; k += 2) {
            pairs.pixel.push_back(taps.first[x] + k);
            const quint32 second = k + 1 < taps.count[x] ? quint32(w[k + 1]) : 0u;
            pairs.weight.push_back(quint32(w[k]) | second << 16);
        }
    }
    pairs.start.push_back(int(pairs.pixel.size()));
    return pairs;
}

// A row averaged across keeps 7 bits of fraction (255 << 7 still fits the
// 16 bits the row weights multiply); the rows' 12-bit weights come on top.
constexpr int kAcrossShift = kWeightBits - 7;
constexpr int kOutShift = 7 + kWeightBits;

// Everything with a destructor lives here, outside the reach of libjpeg's
// error jump.
struct Work {
    QIODevice* file = nullptr;
    const PictureFile* picture = nullptr; // whose deadline ends the decode
    const MemoryRoom* room = nullptr;
    qint64 coefficients = 0;   // what libjpeg holds for a picture of several scans
    std::vector<JOCTET> input; // the file, a block at a time
    QSize want;
    QImage out;
    Taps rows;
    ColumnPairs columns;
    std::vector<JSAMPLE> band;   // rows as libjpeg gives them, BGRX, one spare pixel each
    std::vector<qint32> across;  // one source row averaged across: B, G, R, X
    std::vector<qint32> sums[2]; // target rows being summed down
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

// The file is read a block at a time into one small buffer: reading it whole
// first cost a fresh buffer as large as the file for every picture.
struct FileSource {
    jpeg_source_mgr pub;
    Work* work;
};

extern "C" void startSource(j_decompress_ptr) {}

extern "C" boolean fillSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<FileSource*>(cinfo->src);
    Work& w = *source->work;
    const qint64 got =
        w.file->read(reinterpret_cast<char*>(w.input.data()), qint64(w.input.size()));
    if (got > 0) {
        source->pub.bytes_in_buffer = size_t(got);
    } else if (w.picture && w.picture->expired()) {
        ERREXIT(cinfo, JERR_FILE_READ);
    } else {
        // A file cut short shows what it has, as with libjpeg's own sources.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        w.input[0] = 0xFF;
        w.input[1] = JPEG_EOI;
        source->pub.bytes_in_buffer = 2;
    }
    source->pub.next_input_byte = w.input.data();
    return TRUE;
}

extern "C" void skipSource(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& source = *cinfo->src;
    if (count <= 0)
        return;
    while (count > long(source.bytes_in_buffer)) {
        count -= long(source.bytes_in_buffer);
        fillSource(cinfo);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= size_t(count);
}

extern "C" void endSource(j_decompress_ptr) {}

#if defined(__SSE2__)
quint32 load32(const JSAMPLE* p) {
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

// One source row averaged across into `across` (B, G, R, X per target pixel).
void averageAcross(const ColumnPairs& pairs, const JSAMPLE* row, qint32* across, int width) {
    for (int x = 0; x < width; ++x) {
        const int end = pairs.start[size_t(x) + 1];
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = zero;
        for (int p = pairs.start[size_t(x)]; p < end; ++p) {
            const JSAMPLE* a = row + size_t(pairs.pixel[size_t(p)]) * 4;
            // B0 B1 G0 G1 R0 R1 X0 X1: each pair of channels meets its two weights.
            const __m128i both =
                _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load32(a))),
                                                    _mm_cvtsi32_si128(int(load32(a + 4)))),
                                  zero);
            sum = _mm_add_epi32(sum,
                                _mm_madd_epi16(both, _mm_set1_epi32(int(pairs.weight[size_t(p)]))));
        }
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kAcrossShift - 1))),
                             kAcrossShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(across + size_t(x) * 4), sum);
#else
        qint32 sum[4] = {0, 0, 0, 0};
        for (int p = pairs.start[size_t(x)]; p < end; ++p) {
            const JSAMPLE* a = row + size_t(pairs.pixel[size_t(p)]) * 4;
            const qint32 w0 = qint32(pairs.weight[size_t(p)] & 0xFFFFu);
            const qint32 w1 = qint32(pairs.weight[size_t(p)] >> 16);
            for (int c = 0; c < 4; ++c)
                sum[c] += w0 * a[c] + w1 * a[4 + c];
        }
        for (int c = 0; c < 4; ++c)
            across[size_t(x) * 4 + size_t(c)] =
                (sum[c] + (1 << (kAcrossShift - 1))) >> kAcrossShift;
#endif
    }
}

// `sum` += `weight` x `across`, over `n` values.
void addWeighted(qint32* sum, const qint32* across, qint32 weight, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The values across stay below 2^15: their high halves are zero, and a
    // 16-bit multiply-add by (weight, 0) is their product.
    const __m128i w = _mm_set1_epi32(weight);
    for (; i + 4 <= n; i += 4) {
        auto* s = reinterpret_cast<__m128i*>(sum + i);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + i));
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_madd_epi16(a, w)));
    }
#endif
    for (; i < n; ++i)
        sum[i] += weight * across[i];
}

// A finished target row from its sums.
void writeRow(const qint32* sum, QRgb* out, int width) {
    constexpr qint32 half = 1 << (kOutShift - 1);
    int x = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(half);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 2 <= width; x += 2) {
        const auto* s = reinterpret_cast<const __m128i*>(sum + size_t(x) * 4);
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(s), round), kOutShift);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(s + 1), round), kOutShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(bytes, opaque));
    }
#endif
    for (; x < width; ++x) {
        const qint32* s = sum + size_t(x) * 4;
        const auto level = [&](int c) {
            return quint32(std::clamp((s[c] + half) >> kOutShift, 0, 255));
        };
        out[x] = 0xFF000000u | level(2) << 16 | level(1) << 8 | level(0);
    }
}

// Adds source row `y` (its pixels in `row`) into the target rows it covers and
// writes out each target row it completes.
void addRow(Work& w, const JSAMPLE* row, int y) {
    const int width = w.want.width();
    averageAcross(w.columns, row, w.across.data(), width);
    // A source row reaches at most two target rows, the target being smaller.
    const int height = w.want.height();
    const int top = int(qint64(y) * height / w.rows.source);
    const int bottom = std::min(height - 1, int((qint64(y + 1) * height - 1) / w.rows.source));
    for (int t = top; t <= bottom; ++t) {
        const int k = y - w.rows.first[size_t(t)];
        if (k < 0 || k >= w.rows.count[size_t(t)])
            continue;
        std::vector<qint32>& sum = w.sums[t & 1];
        addWeighted(sum.data(), w.across.data(),
                    w.rows.weights[size_t(w.rows.offset[size_t(t)] + k)], sum.size());
        if (k + 1 == w.rows.count[size_t(t)]) {
            writeRow(sum.data(), reinterpret_cast<QRgb*>(w.out.scanLine(t)), width);
            std::fill(sum.begin(), sum.end(), 0);
        }
    }
}

// libjpeg keeps every coefficient of a picture that comes in several scans
// (a progressive one always), 64 of 2 bytes a block, at any output scale.
qint64 coefficientBytes(jpeg_decompress_struct& cinfo) {
    if (!jpeg_has_multiple_scans(&cinfo))
        return 0;
    qint64 total = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        const qint64 h = std::max(c.h_samp_factor, 1), v = std::max(c.v_samp_factor, 1);
        const qint64 across = (qint64(c.width_in_blocks) + h - 1) / h * h;
        const qint64 down = (qint64(c.height_in_blocks) + v - 1) / v * v;
        total += across * down * DCTSIZE2 * qint64(sizeof(JCOEF));
    }
    return total;
}

// Everything up to the header, between libjpeg's error jump and its return.
#define VEMRA_JPEG_BEGIN(cinfo, errors, source, w)                                                 \
    (cinfo).err = jpeg_std_error(&(errors).pub);                                                   \
    (errors).pub.error_exit = jumpOnError;                                                         \
    (errors).pub.output_message = keepQuiet;                                                       \
    if (setjmp((errors).jump)) {                                                                   \
        char message[JMSG_LENGTH_MAX];                                                             \
        (*(cinfo).err->format_message)(reinterpret_cast<j_common_ptr>(&(cinfo)), message);         \
        jpeg_destroy_decompress(&(cinfo));                                                         \
        if ((w).picture && (w).picture->expired())                                                 \
            (w).error = deadlineMessage();                                                         \
        else                                                                                       \
            (w).error = QString::fromLocal8Bit(message);                                           \
        return FittedDecode::Failed;                                                               \
    }                                                                                              \
    jpeg_create_decompress(&(cinfo));                                                              \
    (source).work = &(w);                                                                          \
    (source).pub.init_source = startSource;                                                        \
    (source).pub.fill_input_buffer = fillSource;                                                   \
    (source).pub.skip_input_data = skipSource;                                                     \
    (source).pub.resync_to_restart = jpeg_resync_to_restart;                                       \
    (source).pub.term_source = endSource;                                                          \
    (cinfo).src = &(source).pub;                                                                   \
    jpeg_read_header(&(cinfo), TRUE)

// The header alone, for what the decode will hold beside its picture.
FittedDecode readCoefficients(Work& w) {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    FileSource source{};
    VEMRA_JPEG_BEGIN(cinfo, errors, source, w);
    w.coefficients = coefficientBytes(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return FittedDecode::Done;
}

// The decode itself, between libjpeg's error jump and its return: nothing
// here has a destructor to skip.
FittedDecode decode(Work& w) {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    FileSource source{};
    VEMRA_JPEG_BEGIN(cinfo, errors, source, w);
    if (cinfo.num_components != 3 ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return FittedDecode::NotHere;
    }
    // The smallest of libjpeg's scales 1/8, 1/4, 1/2 and 1 whose picture still
    // covers the size wanted. Its other eighths are slower although smaller:
    // their inverse DCTs have no vector code (4000x3000 to 2880x2160: 84 ms at
    // 6/8 against 70 ms at 8/8, the averaging down included).
    cinfo.out_color_space = JCS_EXT_BGRX;
    cinfo.scale_denom = 8;
    for (unsigned n = 1; n <= 8; n *= 2) {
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
    // The picture, its band and libjpeg's coefficients are what is held.
    const qint64 peak = coefficientBytes(cinfo) + qint64(w.want.width()) * w.want.height() * 4 +
                        (qint64(cinfo.output_width) + 1) * 4 * 16;
    if (w.room && *w.room && !(*w.room)(peak, w.error)) {
        jpeg_destroy_decompress(&cinfo);
        return FittedDecode::Failed;
    }
    jpeg_start_decompress(&cinfo);
    const int sourceWidth = int(cinfo.output_width), sourceHeight = int(cinfo.output_height);
    const int bandRows = std::max(1, cinfo.rec_outbuf_height);
    w.columns = columnPairs(areaTaps(sourceWidth, w.want.width()));
    w.rows = areaTaps(sourceHeight, w.want.height());
    const size_t stride = (size_t(sourceWidth) + 1) * 4;
    w.band.assign(stride * size_t(bandRows), 0);
    w.across.assign(size_t(w.want.width()) * 4, 0);
    for (auto& sum : w.sums)
        sum.assign(size_t(w.want.width()) * 4, 0);
    w.out = QImage(w.want, QImage::Format_RGB32);
    if (w.out.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        w.error = QStringLiteral("not enough memory for the picture");
        return FittedDecode::Failed;
    }
    adviseLargePages(w.out.bits(), w.out.sizeInBytes());
    JSAMPROW rows[16];
    for (int i = 0; i < bandRows && i < 16; ++i)
        rows[i] = w.band.data() + stride * size_t(i);
    while (int(cinfo.output_scanline) < sourceHeight) {
        // The last scan of a progressive picture is all read before its
        // rows come out: the deadline is looked at here too.
        if (w.picture && w.picture->expired()) {
            jpeg_destroy_decompress(&cinfo);
            w.error = deadlineMessage();
            return FittedDecode::Failed;
        }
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

qint64 jpegCoefficientBytes(const PictureFile& picture) {
    BoundedFile file(picture);
    QString why;
    if (!file.openBounded(&why))
        return 0;
    Work work;
    work.file = &file;
    work.input.resize(64 * 1024);
    return readCoefficients(work) == FittedDecode::Done ? work.coefficients : 0;
}

FittedDecode decodeJpegFitted(const PictureFile& picture, const std::function<QSize(QSize)>& wanted,
                              bool upright, QImage& out, QSize& own, QString& error,
                              const MemoryRoom& room) {
    if (!wanted)
        return FittedDecode::NotHere;
    // The header first: a picture not shown smaller is read only by Qt's reader.
    BoundedFile file(picture);
    QString why;
    if (!file.openBounded(&why))
        return FittedDecode::NotHere; // Qt's route says why, as for any JPEG
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QSize stored, want;
    {
        QImageReader reader(&file, "jpeg");
        reader.setAutoDetectImageFormat(false); // the JPEG plugin alone is loaded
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
    if (!file.seek(0)) {
        error = file.errorString();
        return FittedDecode::Failed;
    }
    Work work;
    work.file = &file;
    work.picture = &picture;
    work.room = &room;
    work.input.resize(64 * 1024);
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
