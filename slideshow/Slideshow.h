#pragma once

#include "platform/Bitmap.h"
#include "platform/Rect.h"
#include "settings/SettingsStore.h"
#include "slideshow/MusicPlayer.h"
#include "slideshow/PictureDecoder.h"
#include "slideshow/Timing.h"
#include "effects/EffectGeometry.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What the slideshow needs from the place it runs in: the program's window,
// or the render tool's off-screen run.
class SlideshowHost {
public:
    virtual ~SlideshowHost() = default;
    // The work area of the monitor under the pointer.
    virtual TRect DrawingArea() = 0;
    // The size of the surface the show draws on: the window's client area.
    virtual QSize SurfaceSize() = 0;
    virtual int ScreenDepth() = 0;
    // Pointer hidden, input method off, no background erase.
    virtual void PrepareWindow() = 0;
    // The warning that there is nothing to show; returns when it is dismissed.
    virtual void ShowEmptyListWarning() = 0;
    virtual void StartTimer(int periodMs) = 0;
    virtual MusicPlayer& Player() = 0;
    // The part of the surface a step changed, to be put on the screen.
    virtual void Present(const QRect& area) = 0;
    // Tells the user that memory for a start image could not be had.
    virtual void ShowMemoryMessage() = 0;
};

// The current picture: the decoded bitmap in the pixel format its file gave
// it, and the copy the screen is drawn from (RGB32, any transparency laid over
// black, which is what the window holds under a new picture).
struct ShownPicture {
    Bitmap bitmap;
    QImage display;
    // A grey toned copy of `bitmap` made ahead, from which the start image is
    // drawn in any tone; empty when none was made.
    Bitmap greyCopy;
};

// The slideshow: its settings, lists, timing and per-picture state, and the
// step that the timer runs. It draws on its own surface only.
class TSlideshow {
public:
    explicit TSlideshow(SlideshowHost& host);
    virtual ~TSlideshow() = default;

    ::ScreenSaverSettings ScreenSaverSettings;
    ::CarriedSettings CarriedSettings;

    QStringList ImgList;
    QStringList FolderList;
    QStringList BgmList;
    int ImgCount = 0;
    int ImgIndex = 0;
    int StepNo = 0;
    int fReady = 0;
    int fBusy = 0;
    int fInStep = 0;
    QString InfoText;
    int ScrWidth = 0;
    int ScrHeight = 0;
    int ImgWidth = 0;
    int ImgHeight = 0;
    TRect EraseRect;
    TRect ImgRect;
    int LastX = 0;
    int LastY = 0;
    int BgmIndex = 0;
    int BgmCount = 0;
    int fBgmPlaying = 0;

    int DispX = 0;
    int DispY = 0;
    int EffectType = 0;
    int ScreenBitsPerPixel = 32;
    int TicksPerImage = 0;
    int EffectTicks = 0;

    ShownPicture Image1;
    // Effect 1's cells not yet shown, kept from step 0 to the end of the
    // transition. A table of the cells left, from which each step draws,
    // stands in for marks of the cells shown: drawing among marks until an
    // unshown cell comes up takes millions of draws on a 4K picture's last steps.
    std::vector<int> CellsLeft;
    bool CellMarksHeld = false;
    int CellCols = 0;
    int CellRows = 0;
    int CellCount = 0;
    int CellsPerStep = 0;
    int CellsShown = 0;

    // What the last step did with a new picture, for tools that log the show:
    // the entry it tried (empty when the step started none), whether it
    // loaded and if not why, and whether the step found the next picture not
    // yet ready.
    QString StepPath;
    bool StepLoaded = false;
    QString StepError;
    bool StepWaiting = false;
    // The next picture is prepared on a worker thread while the current one
    // stands; off, it is prepared on the tick that shows it.
    bool DecodeAhead = true;
    // The window's content, in window coordinates.
    QImage Surface;
    QFont CanvasFont;
    QColor CanvasFontColor;

    // Once, before the window shows: drawing area, timing, lists, music list,
    // shuffles, timer.
    void PrepareSlideshow();
    // The timer's tick: one step unless start-up is not finished or a step runs.
    void Timer1Timer();
    void SlideStep();

    // Draws the next entry and asks for its picture, unless one is asked for.
    // The entry is chosen a picture early, before the current picture draws
    // its place, effect and tone, so for a given seed the show's random
    // numbers fall in another order than if each entry were chosen on the
    // tick that shows it: another sequence of pictures, places, effects and
    // tones, drawn with the same odds.
    void RequestNextPicture();
    // The picture asked for is ready, so the next picture-starting step will
    // not find it missing; WaitForNextPicture blocks until then.
    bool NextPictureReady();
    void WaitForNextPicture();
    // A picture is being decoded right now; ending the show waits for it.
    bool DecodingNow() { return m_decoder.busy(); }
    // Makes a prepared picture the current one.
    void TakePicture(vemra::PreparedPicture&& picture);
    void PlacePicture();
    void ScalePicture(int percent);
    void RealizePicturePalette();
    void BuildInfoText(const QString& path);
    void DrawInfoText();
    void StartNextTrack();
    // The track at BgmIndex, or when its file is missing the next entry
    // (in list order) or another draw (in random order) whose file exists;
    // BgmIndex then names it. Empty when no entry's file exists.
    QString NextExistingTrack();
    QString RandomExistingTrack();
    // The index of the entry to show next and a copy of its path.
    std::pair<int, QString> NextImageIndex();

    // Drawing on the surface, in window coordinates; each marks what it changed.
    void FillBlack(const TRect& r);
    // Copies the picture rectangle r (picture coordinates) to the same place
    // relative to (x, y); the part outside the picture is left alone, and so
    // is everything outside the clip, when one is set.
    void RevealRect(int x, int y, const TRect& r);
    // The whole picture over what the surface shows, at opacity alpha/255.
    void BlendPicture(int x, int y, int alpha);
    // A bitmap drawn unscaled with its top-left pixel at (x, y); an indexed
    // one with `colors` in place of its own table when given.
    void CopyBitmap(const Bitmap& bitmap, int x, int y, const QList<QRgb>& colors = {});
    void SetClip(SpanRegion region) { m_clip = std::move(region); }
    void ClearClip() { m_clip.reset(); }
    // The current picture as the screen shows it (built on first use).
    const QImage& PictureImage();
    void DrawPicture(int x, int y);
    // Everything drawn since the last call; the host presents it.
    QRect TakeDirtyArea();
    void MarkDirty(const QRect& r);

    // The caption font and colour from the settings.
    void SetCanvasFont();
    SlideshowHost& Host() { return m_host; }

protected:
    SlideshowHost& m_host;

private:
    vemra::PictureDecoder m_decoder;
    QRect m_dirty;
    std::optional<SpanRegion> m_clip;
    // The caption is written into a picture once; writing antialiased text
    // over itself on every tick would thicken it.
    bool m_infoInPicture = false;
};

// The placement rule alone, for a w x h picture on a W x H area: where the
// picture goes and, when a fit mode scales it, the percentage it is scaled to
// (which rounds to 0 for a strip thousands of times longer than the screen
// is wide). `random(n)` draws a number in 0..n-1.
struct Placement {
    int x = 0;
    int y = 0;
    bool fitted = false;
    int scalePercent = 0;
};
template <class Random> Placement PlaceRule(int mode, int W, int H, int w, int h, Random&& random);
int FitPercent(int W, int H, int w, int h);
// The size a picture has after scaling to `percent`, computed as the show
// always has, but never less than a pixel a side: a fit that rounds to 0%
// still shows the picture, as a dot.
QSize ScaledSize(int w, int h, int percent);

template <class Random> Placement PlaceRule(int mode, int W, int H, int w, int h, Random&& random) {
    Placement p;
    const bool fit = mode == 2 || (mode == 3 && !(W >= w && H >= h));
    if (fit) {
        p.fitted = true;
        p.scalePercent = FitPercent(W, H, w, h);
        const QSize s = ScaledSize(w, h, p.scalePercent);
        p.x = (W - s.width()) / 2;
        p.y = (H - s.height()) / 2;
    } else if (mode == 0) {
        p.x = (W - w) / 2;
        p.y = (H - h) / 2;
    } else {
        p.x = W - w > 0 ? random(W - w) : 0;
        p.y = H - h > 0 ? random(H - h) : 0;
    }
    return p;
}
