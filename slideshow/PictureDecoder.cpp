#include "slideshow/PictureDecoder.h"

#include "platform/ImageLimits.h"
#include "platform/TextEncoding.h"
#include "slideshow/PlaceRule.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

QSize FittedSize(int placement, int screenWidth, int screenHeight, QSize own) {
    // Fitting draws no random number; only the scale of the placement is used.
    const Placement p = PlaceRule(placement, screenWidth, screenHeight, own.width(), own.height(),
                                  [](int) { return 0; });
    if (!p.fitted)
        return {};
    return ScaledSize(own.width(), own.height(), p.scalePercent);
}

namespace {
// The source column or row of each target one: the source pixel under the
// target pixel's centre, as a stretch without smoothing picks it.
std::vector<int> nearestSamples(int target, int source) {
    std::vector<int> samples(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i)
        samples[static_cast<size_t>(i)] = int((2 * qint64(i) + 1) * source / (2 * qint64(target)));
    return samples;
}

// Indexed pictures are stretched pixel for pixel, keeping their colour table
// entry for entry: Qt's own scaling of them appends a colour of its own, and
// a 16-colour picture with 17 can no longer be stored at 4 bits.
QImage stretchIndexed(const QImage& source, QSize size) {
    const bool mono = source.format() == QImage::Format_Mono;
    QImage out(size, source.format());
    if (out.isNull())
        return out;
    out.setColorTable(source.colorTable());
    const std::vector<int> columns = nearestSamples(size.width(), source.width());
    const std::vector<int> rows = nearestSamples(size.height(), source.height());
    for (int y = 0; y < size.height(); ++y) {
        const uchar* src = source.constScanLine(rows[static_cast<size_t>(y)]);
        uchar* dst = out.scanLine(y);
        if (mono) {
            std::memset(dst, 0, static_cast<size_t>(out.bytesPerLine()));
            for (int x = 0; x < size.width(); ++x) {
                const int sx = columns[static_cast<size_t>(x)];
                if ((src[sx >> 3] >> (7 - (sx & 7))) & 1)
                    dst[x >> 3] = uchar(dst[x >> 3] | (0x80 >> (x & 7)));
            }
        } else {
            for (int x = 0; x < size.width(); ++x)
                dst[x] = src[columns[static_cast<size_t>(x)]];
        }
    }
    return out;
}
} // namespace

bool ScaleBitmap(Bitmap& bitmap, QSize size) {
    const QImage& source = bitmap.image();
    const bool indexed =
        source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono;
    // Photos are resampled smoothly; indexed pictures keep their own colours.
    QImage scaled = indexed ? stretchIndexed(source, size)
                            : source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return false;
    if (scaled.format() != source.format())
        scaled.convertTo(source.format());
    bitmap.assign(std::move(scaled), bitmap.pixelFormat());
    return true;
}

QImage DisplayImageOf(const Bitmap& bitmap) {
    // Transparent parts are laid over black: that is what the window holds
    // under a new picture, and copying the picture in pieces then shows the
    // same as drawing it whole.
    return bitmap.empty() ? QImage() : laidOverBlack(bitmap.image());
}

const QImage& ScreenCopyOf(ShownPicture& picture) {
    if (picture.display.isNull() && !picture.bitmap.empty()) {
        picture.display = DisplayImageOf(picture.bitmap);
        // Only 24 and 32 bits: the start image is toned from those alone,
        // and from the screen copy it comes out the same. Other layouts
        // (16 bits, indexed) keep their bitmap and their start image.
        const PixelFormat format = picture.bitmap.pixelFormat();
        if (!picture.display.isNull() &&
            (format == PixelFormat::pf24bit || format == PixelFormat::pf32bit))
            picture.bitmap.clear();
    }
    return picture.display;
}

bool ScaleShownPicture(ShownPicture& picture, QSize size) {
    if (!picture.bitmap.empty()) {
        if (!ScaleBitmap(picture.bitmap, size))
            return false;
        picture.display = QImage();
    } else {
        // The screen copy is opaque RGB32, which smooth scaling keeps.
        QImage scaled =
            picture.display.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull())
            return false;
        picture.display = std::move(scaled);
    }
    picture.greyCopy.clear();
    ScreenCopyOf(picture);
    return true;
}

namespace vemra {

Q_LOGGING_CATEGORY(lcPictures, "vemra.pictures", QtWarningMsg)

PreparedPicture preparePicture(const PictureRequest& request, const MemoryRoom& room) {
    PreparedPicture prepared;
    prepared.path = request.path;
    prepared.facts = request.facts;
    if (!ImageLoader) {
        prepared.error = QStringLiteral("no picture loader");
        return prepared;
    }
    if (request.passOver) {
        prepared.error = QStringLiteral("passed over: its decode ran out of time before");
        return prepared;
    }
    const auto wanted = [&](QSize own) {
        return FittedSize(request.placement, request.screenWidth, request.screenHeight, own);
    };
    ShownPicture& picture = prepared.picture;
    Bitmap& bitmap = picture.bitmap;
    if (!ImageLoader->LoadImageFile(request.path, bitmap, prepared.facts, wanted, &prepared.error,
                                    TImageLoader::Layout::Screen, room, &prepared.outOfTime)) {
        return prepared;
    }
    const QSize fitted = wanted(QSize(prepared.facts.Width, prepared.facts.Height));
    // On failure to scale, the show tries again when it places the picture.
    if (fitted.isValid() && picture.size() != fitted) {
        const PixelFormat format = bitmap.pixelFormat();
        if (format == PixelFormat::pf24bit || format == PixelFormat::pf32bit) {
            // Smooth scaling works in RGB32 whatever the layout, and that is the
            // screen copy's: scaled straight into it, not back into the bitmap's.
            QImage scaled =
                bitmap.image().scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (!scaled.isNull()) {
                bitmap.clear();
                picture.display = laidOverBlack(std::move(scaled));
            }
        } else {
            ScaleBitmap(bitmap, fitted);
        }
    }
    ScreenCopyOf(picture);
    if (request.greyCopy && TonedCopyFits(picture))
        ImageLoader->MakeTonedCopy(picture.greyCopy,
                                   StartImageSource(picture.bitmap, picture.display), 0);
    prepared.loaded = true;
    return prepared;
}

PictureDecoder::~PictureDecoder() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_job.reset();
    }
    m_changed.notify_all();
    // A decode under way is finished first; the window is already gone by then.
    if (m_worker.joinable())
        m_worker.join();
}

void PictureDecoder::request(PictureRequest job, bool ahead, bool held) {
    drop();
    m_requested = true;
    m_ahead = ahead;
    if (ahead && held)
        m_held = std::move(job);
    else if (ahead)
        submit(std::move(job));
    else
        m_onTake = std::move(job);
}

void PictureDecoder::submit(PictureRequest job) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_worker.joinable()) {
            try {
                m_worker = std::thread(&PictureDecoder::run, this);
            } catch (const std::system_error&) {
                // No thread to be had: the work is done when the picture is taken.
                m_ahead = false;
            }
        }
        if (m_ahead) {
            m_job = std::move(job);
            m_changed.notify_all();
            return;
        }
    }
    m_onTake = std::move(job);
}

void PictureDecoder::release() {
    if (!m_held)
        return;
    PictureRequest job = std::move(*m_held);
    m_held.reset();
    submit(std::move(job));
}

int PictureDecoder::lastWorkMs() {
    std::lock_guard lock(m_mutex);
    return m_lastWorkMs;
}

bool PictureDecoder::ready() {
    if (!m_requested)
        return false;
    release();
    if (!m_ahead)
        return true;
    std::lock_guard lock(m_mutex);
    return m_result.has_value();
}

void PictureDecoder::wait() {
    if (!m_requested)
        return;
    release();
    if (!m_ahead)
        return;
    std::unique_lock lock(m_mutex);
    m_showWaits = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_result.has_value(); });
    m_showWaits = false;
}

PreparedPicture PictureDecoder::take() {
    release();
    m_requested = false;
    PreparedPicture prepared;
    if (!m_ahead) {
        const PictureRequest job = m_onTake ? std::move(*m_onTake) : PictureRequest{};
        m_onTake.reset();
        prepared = preparePicture(job);
    } else {
        std::unique_lock lock(m_mutex);
        m_showWaits = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_result.has_value(); });
        m_showWaits = false;
        prepared = std::move(*m_result);
        m_result.reset();
    }
    if (!prepared.loaded)
        qCInfo(lcPictures).noquote().nospace()
            << "skipped " << printableFileName(prepared.path) << ": " << prepared.error;
    return prepared;
}

void PictureDecoder::drop() {
    m_requested = false;
    m_onTake.reset();
    m_held.reset();
    std::optional<PreparedPicture> dropped;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_job.reset();
        dropped = std::move(m_result);
        m_result.reset();
    }
    m_changed.notify_all();
}

void PictureDecoder::setHeldBytes(qint64 bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_heldBytes = bytes;
    }
    m_changed.notify_all();
}

bool PictureDecoder::busy() {
    std::lock_guard lock(m_mutex);
    return m_busy || m_job.has_value();
}

void PictureDecoder::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_job.has_value(); });
        if (m_stop)
            return;
        const PictureRequest job = std::move(*m_job);
        m_job.reset();
        const unsigned generation = m_generation;
        m_busy = true;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        // Waits while the show's pictures leave no room, and gives up when
        // this picture is no longer wanted.
        const MemoryRoom room = [this, generation](qint64 peak, QString& why) {
            std::unique_lock waiting(m_mutex);
            m_changed.wait(waiting, [&] {
                // A show waiting for this picture lets nothing go meanwhile.
                return m_stop || generation != m_generation || m_showWaits ||
                       m_heldBytes + peak <= maxDecodedImageBytes();
            });
            if (m_stop || generation != m_generation) {
                why = QStringLiteral("no longer wanted");
                return false;
            }
            return true;
        };
        std::optional<PreparedPicture> prepared = preparePicture(job, room);
        const auto took = std::chrono::steady_clock::now() - started;
        lock.lock();
        m_busy = false;
        m_lastWorkMs = int(std::min<qint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), INT_MAX));
        if (generation == m_generation && !m_stop) {
            m_result = std::move(prepared);
            m_changed.notify_all();
        } else {
            // Freed without the lock: the show may be asking meanwhile.
            lock.unlock();
            prepared.reset();
            lock.lock();
        }
    }
}

} // namespace vemra
