#include "slideshow/Slideshow.h"

#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "settings/ListFile.h"
#include "slideshow/ImageList.h"
#include "slideshow/InfoText.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

TSlideshow::TSlideshow(SlideshowHost& host) : m_host(host) {}

int FitPercent(int W, int H, int w, int h) {
    const float sx = w != 0 ? static_cast<float>(W) / static_cast<float>(w) : 1.0f;
    const float sy = h != 0 ? static_cast<float>(H) / static_cast<float>(h) : 1.0f;
    float s = sx < sy ? sx : sy;
    if (s == 0.0f)
        s = 1.0f;
    const float percent = s * 100.0f;
    return static_cast<int>(static_cast<double>(percent) + 0.5);
}

QSize ScaledSize(int w, int h, int percent) {
    const float c = static_cast<float>(percent) / 100.0f;
    return QSize(static_cast<int>(static_cast<float>(w) * c), static_cast<int>(static_cast<float>(h) * c))
        .expandedTo(QSize(1, 1));
}

void TSlideshow::SetCanvasFont() {
    CanvasFont = InfoFont(ScreenSaverSettings);
    CanvasFontColor = InfoColor(ScreenSaverSettings);
}

void TSlideshow::PrepareSlideshow() {
    const TRect area = m_host.DrawingArea();
    ScrWidth = area.right - area.left;
    ScrHeight = area.bottom - area.top;
    m_host.PrepareWindow();
    fBusy = 1;
    ScreenBitsPerPixel = m_host.ScreenDepth();

    const SlideTiming timing =
        ComputeTiming(ScreenSaverSettings.jikan, ScreenSaverSettings.speed, ScreenSaverSettings.KoukaRitu);
    ScreenSaverSettings.jikan = timing.jikan;
    ScreenSaverSettings.speed = timing.speed;
    TicksPerImage = timing.TicksPerImage;
    EffectTicks = timing.EffectTicks;

    const QString work = ScreenSaverSettings.WorkFolder;
    if (ScreenSaverSettings.howtosel != 0) {
        const QString folders = listFilePath(work, kFolderListFile);
        if (QFileInfo::exists(folders)) {
            FolderList = loadListFile(folders).entries;
            ImgList.clear();
            if (!FolderList.isEmpty())
                ScanFolders(FolderList, ImgList);
        }
    } else {
        LoadSortedList(ImgList, listFilePath(work, kImageListFile), ScreenSaverSettings.SortType,
                       ScreenSaverSettings.fKoujyun != 0);
    }
    ImgCount = static_cast<int>(qMin<qsizetype>(ImgList.size(), INT_MAX));
    if (ImgCount <= 0) {
        m_host.ShowEmptyListWarning();
    } else {
        EraseRect = {};
        ImgRect = {};
    }

    BgmIndex = 0;
    BgmCount = 0;
    const QString music = listFilePath(work, kMusicListFile);
    if (ScreenSaverSettings.fUseBGM && QFileInfo::exists(music)) {
        BgmList = loadListFile(music).entries;
        BgmCount = static_cast<int>(qMin<qsizetype>(BgmList.size(), INT_MAX));
    }

    platform::seedRandom();
    if (ScreenSaverSettings.fUseRandTbl != 0) {
        if (ScreenSaverSettings.order != 0)
            ShuffleList(ImgList);
        if (ScreenSaverSettings.fBGMRandam != 0)
            ShuffleList(BgmList);
    }

    const QSize surface = m_host.SurfaceSize();
    Surface = QImage(surface.isValid() ? surface : QSize(ScrWidth, ScrHeight), QImage::Format_RGB32);
    Surface.fill(Qt::black);
    m_host.StartTimer(ScreenSaverSettings.speed);
    SetCanvasFont();
    // The first picture is prepared while the window comes up.
    if (ImgCount > 0)
        RequestNextPicture();
    fReady = 1;
}

void TSlideshow::Timer1Timer() {
    if (fBusy == 1 || fInStep == 1)
        return;
    if (fReady == 1) {
        fInStep = 1;
        SlideStep();
        fInStep = 0;
        const QRect dirty = TakeDirtyArea();
        if (!dirty.isEmpty())
            m_host.Present(dirty);
    }
}

void TSlideshow::SlideStep() {
    if (fBusy != 0 || ImgCount < 1)
        return;
    fReady = 0;
    StepPath.clear();
    StepLoaded = false;
    StepError.clear();
    StepWaiting = false;
    if (StepNo == 0) {
        StartNextTrack();
        RequestNextPicture();
        if (!m_decoder.ready()) {
            // Decoding is not done: this tick shows nothing and the next tries again.
            StepWaiting = true;
            fReady = 1;
            return;
        }
        vemra::PreparedPicture next = m_decoder.take();
        StepPath = next.path;
        StepError = next.error;
        LastImageFacts = next.facts;
        const bool loaded = next.loaded;
        if (loaded)
            TakePicture(std::move(next));
        // The old picture is gone: the one after this one can be prepared now
        // (its entry drawn before this picture's place and effect).
        RequestNextPicture();
        if (!loaded) {
            StepNo = 0;
            fReady = 1;
            return;
        }
        StepLoaded = true;
        BuildInfoText(StepPath);
        PlacePicture();
        EffectType = ChooseEffect(*this);
    }
    if (StepNo <= EffectTicks) {
        if (EffectType == 0) {
            if (StepNo == 0) {
                FillBlack(EraseRect);
                RealizePicturePalette();
                DrawPicture(DispX, DispY);
                LastX = DispX;
                LastY = DispY;
            }
        } else {
            EffectStep(*this, EffectType, DispX, DispY, StepNo, EraseRect);
        }
    }
    DrawInfoText();
    StepNo = StepNo + 1 < TicksPerImage ? StepNo + 1 : 0;
    fReady = 1;
}

void TSlideshow::RequestNextPicture() {
    if (m_decoder.requested() || ImgCount < 1)
        return;
    const auto [index, path] = NextImageIndex();
    Q_UNUSED(index);
    vemra::PictureRequest request;
    request.path = path;
    request.screenWidth = ScrWidth;
    request.screenHeight = ScrHeight;
    request.placement = ScreenSaverSettings.postion;
    request.greyCopy = WantsStartImage(*this);
    request.facts = LastImageFacts;
    m_decoder.request(std::move(request), DecodeAhead);
}

bool TSlideshow::NextPictureReady() {
    return m_decoder.ready();
}

void TSlideshow::WaitForNextPicture() {
    m_decoder.wait();
}

void TSlideshow::TakePicture(vemra::PreparedPicture&& picture) {
    ImgWidth = picture.facts.Width;
    ImgHeight = picture.facts.Height;
    Image1.bitmap = std::move(picture.bitmap);
    Image1.display = std::move(picture.display);
    Image1.greyCopy = std::move(picture.greyCopy);
    m_infoInPicture = false;
}

const QImage& TSlideshow::PictureImage() {
    if (Image1.display.isNull() && !Image1.bitmap.empty())
        Image1.display = DisplayImageOf(Image1.bitmap);
    return Image1.display;
}

void TSlideshow::PlacePicture() {
    const int mode = ScreenSaverSettings.postion;
    const Placement p = PlaceRule(mode, ScrWidth, ScrHeight, ImgWidth, ImgHeight,
                                  [](int n) { return platform::nextRandom() % n; });
    if (p.fitted) {
        ScalePicture(p.scalePercent);
        DispX = (ScrWidth - ImgWidth) / 2;
        DispY = (ScrHeight - ImgHeight) / 2;
        EraseRect = {0, 0, ScrWidth, ScrHeight};
    } else {
        DispX = p.x;
        DispY = p.y;
        EraseRect = ScreenSaverSettings.fDispFname != 0 ? TRect{0, 0, ScrWidth, ScrHeight} : ImgRect;
    }
    ImgRect = {DispX, DispY, DispX + ImgWidth, DispY + ImgHeight};
    PictureImage();
}

void TSlideshow::ScalePicture(int percent) {
    const QSize size = ScaledSize(ImgWidth, ImgHeight, percent);
    // A picture prepared ahead is already at this size.
    if (Image1.bitmap.width() != size.width() || Image1.bitmap.height() != size.height()) {
        if (!ScaleBitmap(Image1.bitmap, size))
            return;
        Image1.display = QImage();
        Image1.greyCopy.clear();
    }
    ImgWidth = size.width();
    ImgHeight = size.height();
}

void TSlideshow::RealizePicturePalette() {
    // Palettes matter only on screens of 8 bits or less; X11 visuals the show
    // runs on are true colour, where the picture's colours are used as they are.
    if (ScreenBitsPerPixel > 8 || Image1.bitmap.colorTable().isEmpty())
        return;
}

void TSlideshow::BuildInfoText(const QString& path) {
    if (ScreenSaverSettings.fDispFname == 0)
        return;
    InfoText = ::BuildInfoText(ScreenSaverSettings, path, platform::currentDateTime(), LastImageFacts);
}

void TSlideshow::DrawInfoText() {
    if (ScreenSaverSettings.fDispFname == 0)
        return;
    // The caption font was set up with the canvas when the show started.
    const QFont& font = CanvasFont;
    const QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(InfoText);
    const int th = metrics.height();
    const int place = ScreenSaverSettings.DispPosistion;

    if (place == 0) {
        const int f = qAbs(font.pixelSize());
        int y = ImgRect.top + Image1.bitmap.height();
        if (y >= ScrHeight - f)
            y = ScrHeight - f;
        const QRect box(ImgRect.left, y, tw, th);
        QPainter p(&Surface);
        p.fillRect(box, Qt::black);
        p.setFont(font);
        p.setPen(CanvasFontColor);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, InfoText);
        MarkDirty(box);
        return;
    }

    const int bw = Image1.bitmap.width();
    const int bh = Image1.bitmap.height();
    QPoint corner;
    switch (place) {
    case 1:
        corner = {0, 0};
        break;
    case 2:
        corner = {bw - tw, 0};
        break;
    case 3:
        corner = {bw - tw, bh - th};
        break;
    default:
        corner = {0, bh - th};
        break;
    }
    if (m_infoInPicture || PictureImage().isNull())
        return;
    m_infoInPicture = true;
    const QRect box(corner, QSize(tw, th));
    {
        QPainter p(&Image1.display);
        p.setFont(font);
        p.setPen(CanvasFontColor);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, InfoText);
    }
    // Without a transition the picture was already drawn whole, and nothing
    // would draw it again: show the caption now rather than never.
    if (EffectType == 0) {
        const QRect onPicture = box.intersected(Image1.display.rect());
        const QRect target = onPicture.translated(DispX, DispY);
        QPainter p(&Surface);
        p.drawImage(target.topLeft(), Image1.display, onPicture);
        MarkDirty(target);
    }
}

void TSlideshow::StartNextTrack() {
    if (!ScreenSaverSettings.fUseBGM)
        return;
    MusicPlayer& player = m_host.Player();
    try {
        if (fBgmPlaying == 1 && player.position() < player.length())
            return;
        if (BgmCount == 0)
            return;
        const bool random = ScreenSaverSettings.fBGMRandam == 1;
        if (random)
            BgmIndex = platform::nextRandom() % BgmCount;
        else if (BgmIndex >= BgmCount)
            BgmIndex = 0;
        if (fBgmPlaying == 1)
            player.close();
        const QString track = random ? RandomExistingTrack() : NextExistingTrack();
        if (track.isEmpty())
            return;
        player.setFileName(track);
        ++BgmIndex;
        player.setWait(true);
        player.open();
        if (player.error() != 0) {
            fBgmPlaying = 0;
            player.close();
        } else {
            fBgmPlaying = 1;
            player.play();
        }
    } catch (...) {
        fBgmPlaying = 0;
    }
}

// A missing file is passed over as a missing picture is, so one deleted
// track does not silence the show for good; silence only when no entry of the
// list exists.
QString TSlideshow::NextExistingTrack() {
    for (int tried = 0; tried < BgmCount; ++tried) {
        const QString track = BgmList.value(BgmIndex);
        if (QFileInfo::exists(track))
            return track;
        BgmIndex = BgmIndex + 1 < BgmCount ? BgmIndex + 1 : 0;
    }
    return {};
}

QString TSlideshow::RandomExistingTrack() {
    const QString drawn = BgmList.value(BgmIndex);
    if (QFileInfo::exists(drawn))
        return drawn;
    // A miss is drawn again among the tracks that exist, which keeps every
    // one of them equally likely; moving on to the next entry would play the
    // track after a missing one more often.
    std::vector<int> existing;
    for (int i = 0; i < BgmCount; ++i)
        if (QFileInfo::exists(BgmList.value(i)))
            existing.push_back(i);
    if (existing.empty())
        return {};
    BgmIndex = existing[static_cast<size_t>(platform::nextRandom()) % existing.size()];
    return BgmList.value(BgmIndex);
}

std::pair<int, QString> TSlideshow::NextImageIndex() {
    const int n = ImgCount;
    int r = 0;
    QString path;
    if (ScreenSaverSettings.order == 0) {
        r = ImgIndex;
        ImgIndex = r + 1 < n ? r + 1 : 0;
        path = ImgList.value(r);
    } else if (ScreenSaverSettings.fUseRandTbl != 0) {
        r = ImgIndex;
        ImgIndex = r + 1;
        path = ImgList.value(r);
        if (ImgIndex >= n) {
            ShuffleList(ImgList);
            ImgIndex = 0;
        }
    } else {
        if (n == 0)
            return {0, QString()};
        if (n == 1) {
            r = 0;
        } else {
            do {
                r = platform::nextRandom() % n;
            } while (r == ImgIndex);
        }
        ImgIndex = r;
        path = ImgList.value(r);
    }
    return {r, path};
}

void TSlideshow::FillBlack(const TRect& r) {
    const QRect rect(r.left, r.top, r.width(), r.height());
    if (rect.isEmpty())
        return;
    QPainter p(&Surface);
    p.fillRect(rect, Qt::black);
    MarkDirty(rect);
}

void TSlideshow::DrawPicture(int x, int y) {
    const QImage& picture = PictureImage();
    if (picture.isNull())
        return;
    const QRect target = QRect(QPoint(x, y), picture.size()).intersected(Surface.rect());
    if (target.isEmpty())
        return;
    // Always the whole picture: a caption written into an earlier picture
    // does not make any colour of this one see-through.
    QPainter p(&Surface);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target.topLeft(), picture, target.translated(-x, -y));
    MarkDirty(target);
}

namespace {
// Copies one run of pixels from `picture` (placed at `at`) to the surface.
// Both images are RGB32, so a run is a memcpy: effects copy thousands of
// small cells, or the runs of a clip shape, each step.
inline void copyRun(QImage& surface, const QImage& picture, QPoint at, int row, int x0, int x1) {
    std::memcpy(surface.scanLine(row) + size_t(x0) * 4,
                picture.constScanLine(row - at.y()) + size_t(x0 - at.x()) * 4, size_t(x1 - x0) * 4);
}
} // namespace

void TSlideshow::RevealRect(int x, int y, const TRect& r) {
    const QImage& picture = PictureImage();
    const QRect source = QRect(r.left, r.top, r.width(), r.height()).intersected(picture.rect());
    const QRect target = source.translated(x, y).intersected(Surface.rect());
    if (target.isEmpty())
        return;
    const int x0 = target.left(), x1 = target.right() + 1;
    if (!m_clip) {
        for (int row = target.top(); row <= target.bottom(); ++row)
            copyRun(Surface, picture, QPoint(x, y), row, x0, x1);
        MarkDirty(target);
        return;
    }
    QRect touched;
    for (int row = target.top(); row <= target.bottom(); ++row) {
        const std::vector<int>& runs = m_clip->row(row);
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            const int a = std::max(runs[i], x0), b = std::min(runs[i + 1], x1);
            if (a < b) {
                copyRun(Surface, picture, QPoint(x, y), row, a, b);
                touched |= QRect(a, row, b - a, 1);
            }
        }
    }
    MarkDirty(touched);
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
    quint32 ag = ((old >> 8) & 0x00FF00FFu) * keep + ((picture >> 8) & 0x00FF00FFu) * alpha + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

#if defined(__x86_64__)
// Eight pixels at a time where the processor has AVX2: the blend then keeps
// up with memory, as a plain copy of the picture does.
__attribute__((target("avx2"))) int blendRowAvx2(quint32* dst, const quint32* src, int n, int alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_set1_epi16(short(alpha));
    const __m256i keep = _mm256_set1_epi16(short(255 - alpha));
    const __m256i half = _mm256_set1_epi16(128);
    const auto mix = [&](__m256i o, __m256i p) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(o, keep), _mm256_mullo_epi16(p, a)), half);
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
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(o, keep), _mm_mullo_epi16(p, a)), half);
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

void TSlideshow::BlendPicture(int x, int y, int alpha) {
    const QImage& picture = PictureImage();
    if (picture.isNull() || alpha <= 0)
        return;
    alpha = std::min(alpha, 255);
    const QRect target = QRect(QPoint(x, y), picture.size()).intersected(Surface.rect());
    if (target.isEmpty())
        return;
    // Both images are RGB32 (alpha 255), so the fourth channel stays 255.
    for (int row = target.top(); row <= target.bottom(); ++row) {
        auto* dst = reinterpret_cast<quint32*>(Surface.scanLine(row)) + target.left();
        const auto* src = reinterpret_cast<const quint32*>(picture.constScanLine(row - y)) + (target.left() - x);
        blendRow(dst, src, target.width(), alpha);
    }
    MarkDirty(target);
}

void TSlideshow::CopyBitmap(const Bitmap& bitmap, int x, int y, const QList<QRgb>& colors) {
    if (bitmap.empty())
        return;
    QImage image = bitmap.image();
    if (!colors.isEmpty() && image.format() != QImage::Format_Indexed8)
        image.setColorTable(colors);
    const QRect target = QRect(QPoint(x, y), image.size()).intersected(Surface.rect());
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
            QRgb* dst = reinterpret_cast<QRgb*>(Surface.scanLine(row)) + target.left();
            for (int col = 0; col < width; ++col)
                dst[col] = lookup[src[col]];
        }
    } else {
        QPainter p(&Surface);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(x, y, image);
    }
    MarkDirty(target);
}

void TSlideshow::MarkDirty(const QRect& r) {
    m_dirty |= r.intersected(Surface.rect());
}

QRect TSlideshow::TakeDirtyArea() {
    const QRect dirty = m_dirty;
    m_dirty = QRect();
    return dirty;
}
