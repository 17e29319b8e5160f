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

TSlideshow::TSlideshow(SlideshowHost& host)
    : m_host(host) {}

void TSlideshow::SetCanvasFont() {
    CanvasFont = InfoFont(ScreenSaverSettings);
    CanvasFontColor = InfoColor(ScreenSaverSettings);
    m_measuredSize = QSize();
}

void TSlideshow::PrepareSlideshow() {
    const TRect area = m_host.DrawingArea();
    ScrWidth = area.right - area.left;
    ScrHeight = area.bottom - area.top;
    m_host.PrepareWindow();
    fBusy = 1;
    ScreenBitsPerPixel = m_host.ScreenDepth();

    const SlideTiming timing = ComputeTiming(ScreenSaverSettings.jikan, ScreenSaverSettings.speed,
                                             ScreenSaverSettings.KoukaRitu);
    ScreenSaverSettings.jikan = timing.jikan;
    ScreenSaverSettings.speed = timing.speed;
    TicksPerImage = timing.TicksPerImage;
    EffectTicks = timing.EffectTicks;
    // Before the first picture is asked for: the decoding thread reads it.
    if (ImageLoader)
        ImageLoader->SetAutoRotate(ScreenSaverSettings.fAutoRotate != 0);

    const QString work = ScreenSaverSettings.WorkFolder;
    if (ScreenSaverSettings.howtosel != 0) {
        const QString folders = listFilePath(work, kFolderListFile);
        if (QFileInfo::exists(folders)) {
            FolderList = pathsOnDisk(loadListFile(folders));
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
    Surface = m_host.NewSurface(surface.isValid() ? surface : QSize(ScrWidth, ScrHeight));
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
        if (next.outOfTime)
            m_tooSlow.insert(next.path);
        if (loaded)
            TakePicture(std::move(next));
        // The old picture is gone: the one after this one can be asked for now
        // (its entry drawn before this picture's place and effect). Only a
        // picture that starts a transition makes it wait: after an entry that
        // failed, nothing is entering, and a held decode would cost the next
        // tick as well.
        RequestNextPicture(loaded);
        if (!loaded) {
            StepNo = 0;
            fReady = 1;
            return;
        }
        StepLoaded = true;
        BuildInfoText(StepPath);
        PlacePicture();
        m_decoder.setHeldBytes(Image1.heldBytes());
        EffectType = ChooseEffect(ScreenSaverSettings);
    }
    if (StepNo <= EffectTicks) {
        if (EffectType == 0) {
            if (StepNo == 0) {
                m_drawing.fillBlack(EraseRect);
                RealizePicturePalette();
                DrawPicture(DispX, DispY);
                LastX = DispX;
                LastY = DispY;
            }
        } else {
            RealizePicturePalette();
            // The effects draw from the screen copy, made here if a scale dropped it.
            PictureImage();
            const EffectInput input{Image1,
                                    DispX,
                                    DispY,
                                    StepNo,
                                    ImgWidth,
                                    ImgHeight,
                                    EffectTicks,
                                    TicksPerImage,
                                    EraseRect,
                                    ScreenSaverSettings.StartImage,
                                    ScreenBitsPerPixel};
            const EffectReport report = EffectStep(m_drawing, EffectType, input, Cells);
            if (report.placed) {
                LastX = DispX;
                LastY = DispY;
            }
            if (report.memoryShort)
                m_host.ShowMemoryMessage();
        }
    }
    // A picture given fewer ticks than its transition has steps (one or two
    // ticks a picture, or none from a hand-edited interval) is drawn whole on
    // its last tick: cut short, a transition would leave only its start
    // image or part of the picture on the screen.
    const bool lastTick = StepNo + 1 >= TicksPerImage;
    const bool cutShort = EffectType != 0 && lastTick && StepNo < EffectTicks;
    if (cutShort) {
        DrawPicture(DispX, DispY);
        LastX = DispX;
        LastY = DispY;
    }
    DrawInfoText(EffectType == 0 || cutShort);
    if (EffectType == 0 || StepNo == EffectTicks || cutShort)
        EndOfTransition();
    StepNo = StepNo + 1 < TicksPerImage ? StepNo + 1 : 0;
    fReady = 1;
}

void TSlideshow::EndOfTransition() {
    Image1.releasePixels();
    m_decoder.setHeldBytes(0);
    m_decoder.release();
}

void TSlideshow::RequestNextPicture(bool afterTransition) {
    if (m_decoder.requested() || ImgCount < 1)
        return;
    // A picture that ran out of time once would again: its entries are
    // passed over for the rest of the show, as a failed picture is, without
    // a tick spent on each.
    QString path = NextImageIndex().second;
    for (int tries = 1; m_tooSlow.contains(path) && tries < ImgCount; ++tries)
        path = NextImageIndex().second;
    vemra::PictureRequest request;
    request.path = path;
    request.passOver = m_tooSlow.contains(path);
    request.screenWidth = ScrWidth;
    request.screenHeight = ScrHeight;
    request.placement = ScreenSaverSettings.postion;
    request.greyCopy = WantsStartImage(ScreenSaverSettings, ScreenBitsPerPixel);
    request.facts = LastImageFacts;
    const qint64 idleMs = qint64(TicksPerImage - 1 - EffectTicks) * ScreenSaverSettings.speed;
    const bool held = afterTransition && idleMs >= std::max(1000, 2 * m_decoder.lastWorkMs());
    m_decoder.request(std::move(request), DecodeAhead, held);
}

void TSlideshow::WaitForNextPicture() {
    m_decoder.wait();
}

void TSlideshow::TakePicture(vemra::PreparedPicture&& picture) {
    ImgWidth = picture.facts.Width;
    ImgHeight = picture.facts.Height;
    Image1 = std::move(picture.picture);
    m_infoInPicture = false;
}

const QImage& TSlideshow::PictureImage() {
    return ScreenCopyOf(Image1);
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
        EraseRect =
            ScreenSaverSettings.fDispFname != 0 ? TRect{0, 0, ScrWidth, ScrHeight} : ImgRect;
    }
    ImgRect = {DispX, DispY, DispX + ImgWidth, DispY + ImgHeight};
    PictureImage();
}

void TSlideshow::ScalePicture(int percent) {
    const QSize size = ScaledSize(ImgWidth, ImgHeight, percent);
    // A picture prepared ahead is already at this size.
    if (Image1.size() != size && !ScaleShownPicture(Image1, size))
        return;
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
    InfoText =
        ::BuildInfoText(ScreenSaverSettings, path, platform::currentDateTime(), LastImageFacts);
}

namespace {
// Where row y of `area` starts in `surface`, in bytes from its first pixel,
// and how many bytes the area takes on a row.
size_t rowOffset(const QImage& surface, const QRect& area, int y) {
    return size_t(area.top() + y) * size_t(surface.bytesPerLine()) +
           size_t(area.left()) * size_t(surface.depth() / 8);
}
size_t rowBytes(const QImage& surface, const QRect& area) {
    return size_t(area.width()) * size_t(surface.depth() / 8);
}

// Whether `area` of `surface` holds the pixels of `pixels`, compared where
// they lie, with no copy made on every tick.
bool sameRows(const QImage& surface, const QRect& area, const QImage& pixels) {
    for (int y = 0; y < area.height(); ++y)
        if (std::memcmp(surface.constBits() + rowOffset(surface, area, y), pixels.constScanLine(y),
                        rowBytes(surface, area)) != 0)
            return false;
    return true;
}

// Puts `pixels` back into `surface` at `area` (same size and format).
void putRows(QImage& surface, const QRect& area, const QImage& pixels) {
    uchar* bits = surface.bits();
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(bits + rowOffset(surface, area, y), pixels.constScanLine(y),
                    rowBytes(surface, area));
}
} // namespace

void TSlideshow::DrawInfoText(bool pictureDrawnWhole) {
    if (ScreenSaverSettings.fDispFname == 0)
        return;
    // The caption font was set up with the canvas when the show started.
    const QFont& font = CanvasFont;
    // Measured once a caption: shaping the same text on every tick costs more
    // than the rest of an idle tick together.
    if (InfoText != m_measuredText || !m_measuredSize.isValid()) {
        const QFontMetrics metrics(font);
        m_measuredText = InfoText;
        m_measuredSize = QSize(metrics.horizontalAdvance(InfoText), metrics.height());
        m_captionBox = QRect(); // a new caption is drawn whatever lies there
    }
    const int tw = m_measuredSize.width();
    const int th = m_measuredSize.height();
    const int place = ScreenSaverSettings.DispPosistion;

    if (place == 0) {
        const int f = qAbs(font.pixelSize());
        int y = ImgRect.top + Image1.size().height();
        if (y >= ScrHeight - f)
            y = ScrHeight - f;
        const QRect box(ImgRect.left, y, tw, th);
        // The same caption still over the same pixels: drawing it again would
        // change nothing on the screen, yet cost a present on every tick.
        const QRect onSurface = box.intersected(Surface.rect());
        if (box == m_captionBox && m_captionPixels.size() == onSurface.size() &&
            m_captionPixels.format() == Surface.format()) {
            if (sameRows(Surface, onSurface, m_captionPixels))
                return;
            // Drawn over black, the caption's pixels are the same wherever
            // and whenever: what it left is put back, not shaped and drawn
            // again on every tick of a transition.
            putRows(Surface, onSurface, m_captionPixels);
            m_drawing.markDirty(onSurface);
            return;
        }
        {
            QPainter p(&Surface);
            p.fillRect(box, Qt::black);
            p.setFont(font);
            p.setPen(CanvasFontColor);
            p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, InfoText);
        }
        m_drawing.markDirty(box);
        m_captionBox = box;
        m_captionPixels = Surface.copy(onSurface);
        return;
    }

    const int bw = Image1.size().width();
    const int bh = Image1.size().height();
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
    // Without a transition, or with one cut short, the picture was already
    // drawn whole, and nothing would draw it again: show the caption now
    // rather than never.
    if (pictureDrawnWhole) {
        const QRect onPicture = box.intersected(Image1.display.rect());
        const QRect target = onPicture.translated(DispX, DispY);
        QPainter p(&Surface);
        p.drawImage(target.topLeft(), Image1.display, onPicture);
        m_drawing.markDirty(target);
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

void TSlideshow::DrawPicture(int x, int y) {
    m_drawing.drawPicture(PictureImage(), x, y);
}
