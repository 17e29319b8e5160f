#include "platform/DrawingSurface.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra {

QImage DrawingSurface::blackImage(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    if (!image.isNull())
        image.fill(Qt::black);
    return image;
}

void DrawingSurface::fillBlack(const TRect& r) {
    const QRect rect(r.left, r.top, r.width(), r.height());
    if (rect.isEmpty())
        return;
    QPainter p(&m_image);
    p.fillRect(rect, Qt::black);
    markDirty(rect);
}

void DrawingSurface::drawPicture(const QImage& picture, int x, int y) {
    if (picture.isNull())
        return;
    const QRect target = QRect(QPoint(x, y), picture.size()).intersected(m_image.rect());
    if (target.isEmpty())
        return;
    // Always the whole picture: a caption written into an earlier picture
    // does not make any colour of this one see-through.
    QPainter p(&m_image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target.topLeft(), picture, target.translated(-x, -y));
    markDirty(target);
}

namespace {
// Runs of pixels copied from a picture placed on the surface. Both images are
// RGB32, so a run is a memcpy: effects copy thousands of small cells, or the
// runs of a clip shape, each step, and asking each image for its row every
// time cost more than many of the copies.
class RunCopier {
public:
    RunCopier(QImage& surface, const QImage& picture, QPoint at)
        : m_to(surface.bits())
        , m_from(picture.constBits())
        , m_toStride(size_t(surface.bytesPerLine()))
        , m_fromStride(size_t(picture.bytesPerLine()))
        , m_at(at) {}

    void copy(int row, int x0, int x1) const {
        std::memcpy(m_to + size_t(row) * m_toStride + size_t(x0) * 4,
                    m_from + size_t(row - m_at.y()) * m_fromStride + size_t(x0 - m_at.x()) * 4,
                    size_t(x1 - x0) * 4);
    }

private:
    uchar* m_to;
    const uchar* m_from;
    size_t m_toStride, m_fromStride;
    QPoint m_at;
};
} // namespace

void DrawingSurface::revealRect(const QImage& picture, int x, int y, const TRect& r) {
    const QRect source = QRect(r.left, r.top, r.width(), r.height()).intersected(picture.rect());
    const QRect target = source.translated(x, y).intersected(m_image.rect());
    if (target.isEmpty())
        return;
    const RunCopier runs(m_image, picture, QPoint(x, y));
    const int x0 = target.left(), x1 = target.right() + 1;
    if (!m_clip) {
        for (int row = target.top(); row <= target.bottom(); ++row)
            runs.copy(row, x0, x1);
        markDirty(target);
        return;
    }
    int left = x1, right = x0, top = target.bottom() + 1, bottom = target.top() - 1;
    for (int row = target.top(); row <= target.bottom(); ++row) {
        const std::span<const int> clip = m_clip->row(row);
        for (size_t i = 0; i + 1 < clip.size(); i += 2) {
            const int a = std::max(clip[i], x0), b = std::min(clip[i + 1], x1);
            if (a < b) {
                runs.copy(row, a, b);
                left = std::min(left, a);
                right = std::max(right, b);
                top = std::min(top, row);
                bottom = row;
            }
        }
    }
    if (left < right)
        markDirty(QRect(QPoint(left, top), QPoint(right - 1, bottom)));
}

namespace {
// new = old + alpha × (picture − old) / 255 for each channel, rounded to the
// nearest level: the fade's own formula in integers. A painter's opacity
// comes out a level short, and over the steps of a fade that adds up to a
// visibly darker picture. Two channels go through each 32-bit product.
inline quint32 blendPixel(quint32 old, quint32 picture, quint32 alpha) {
    const quint32 keep = 255 - alpha;
    quint32 rb = (old & 0x00FF00FFu) * keep + (picture & 0x00FF00FFu) * alpha + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    quint32 ag =
        ((old >> 8) & 0x00FF00FFu) * keep + ((picture >> 8) & 0x00FF00FFu) * alpha + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

#if defined(__x86_64__)
// Eight pixels at a time where the processor has AVX2: the blend then keeps
// up with memory, as a plain copy of the picture does.
__attribute__((target("avx2"))) int blendRowAvx2(quint32* dst, const quint32* src, int n,
                                                 int alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_set1_epi16(short(alpha));
    const __m256i keep = _mm256_set1_epi16(short(255 - alpha));
    const __m256i half = _mm256_set1_epi16(128);
    const auto mix = [&](__m256i o, __m256i p) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(o, keep), _mm256_mullo_epi16(p, a)), half);
        return _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // Unpacking and packing both work within 128-bit halves, so the
        // pixels come back in their order.
        const __m256i lo = mix(_mm256_unpacklo_epi8(o, zero), _mm256_unpacklo_epi8(p, zero));
        const __m256i hi = mix(_mm256_unpackhi_epi8(o, zero), _mm256_unpackhi_epi8(p, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}
#endif

void blendRow(quint32* dst, const quint32* src, int n, int alpha) {
    int i = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        i = blendRowAvx2(dst, src, n, alpha);
#endif
#ifdef __SSE2__
    // The same arithmetic, eight channels at a time.
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi16(short(alpha));
    const __m128i keep = _mm_set1_epi16(short(255 - alpha));
    const __m128i half = _mm_set1_epi16(128);
    const auto mix = [&](__m128i o, __m128i p) {
        __m128i v =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(o, keep), _mm_mullo_epi16(p, a)), half);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = mix(_mm_unpacklo_epi8(o, zero), _mm_unpacklo_epi8(p, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(o, zero), _mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i)
        dst[i] = blendPixel(dst[i], src[i], quint32(alpha));
}
} // namespace

void DrawingSurface::blendPicture(const QImage& picture, int x, int y, int alpha) {
    if (picture.isNull() || alpha <= 0)
        return;
    alpha = std::min(alpha, 255);
    const QRect target = QRect(QPoint(x, y), picture.size()).intersected(m_image.rect());
    if (target.isEmpty())
        return;
    // Both images are RGB32 (alpha 255), so the fourth channel stays 255.
    for (int row = target.top(); row <= target.bottom(); ++row) {
        auto* dst = reinterpret_cast<quint32*>(m_image.scanLine(row)) + target.left();
        const auto* src =
            reinterpret_cast<const quint32*>(picture.constScanLine(row - y)) + (target.left() - x);
        blendRow(dst, src, target.width(), alpha);
    }
    markDirty(target);
}

void DrawingSurface::copyBitmap(const Bitmap& bitmap, int x, int y, const QList<QRgb>& colors) {
    if (bitmap.empty())
        return;
    QImage image = bitmap.image();
    if (!colors.isEmpty() && image.format() != QImage::Format_Indexed8)
        image.setColorTable(colors);
    const QRect target = QRect(QPoint(x, y), image.size()).intersected(m_image.rect());
    if (target.isEmpty())
        return;
    if (image.format() == QImage::Format_Indexed8) {
        // The start image is 8-bit: look its colours up row by row rather
        // than have a painter convert the whole picture first.
        QList<QRgb> table = colors.isEmpty() ? image.colorTable() : colors;
        table.resize(256, qRgb(0, 0, 0));
        for (QRgb& c : table)
            c |= 0xFF000000u;
        // A plain array: indexing a list that is not const checks for sharing
        // on every pixel, which took most of a 4K start image's time.
        const QRgb* lookup = table.constData();
        const int width = target.width();
        for (int row = target.top(); row <= target.bottom(); ++row) {
            const uchar* src = image.constScanLine(row - y) + (target.left() - x);
            QRgb* dst = reinterpret_cast<QRgb*>(m_image.scanLine(row)) + target.left();
            for (int col = 0; col < width; ++col)
                dst[col] = lookup[src[col]];
        }
    } else {
        QPainter p(&m_image);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(x, y, image);
    }
    markDirty(target);
}

void DrawingSurface::markDirty(const QRect& r) {
    m_dirty |= r.intersected(m_image.rect());
}

QRect DrawingSurface::takeDirtyArea() {
    const QRect dirty = m_dirty;
    m_dirty = QRect();
    return dirty;
}

} // namespace vemra
