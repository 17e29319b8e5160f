#pragma once

#include "effects/Effects.h"
#include "platform/Bitmap.h"
#include "platform/DrawingSurface.h"
#include "platform/Rect.h"
#include "settings/SettingsStore.h"
#include "slideshow/MusicPlayer.h"
#include "slideshow/PictureDecoder.h"
#include "slideshow/PlaceRule.h"
#include "slideshow/Timing.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSet>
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
    // A black surface of `size` for the show to draw on, in memory that
    // Present can put on the screen the fastest way it has.
    virtual QImage NewSurface(QSize size) { return vemra::DrawingSurface::blackImage(size); }
    // Tells the user that memory for a start image could not be had.
    virtual void ShowMemoryMessage() = 0;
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
    // Effect 1's cells, from step 0 to the end of its transition.
    EffectCells Cells;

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
    // With `afterTransition` the decode itself waits until the current
    // picture's transition is over and its pixels are let go, so that two
    // pictures are not held at once; it starts at once when the time left
    // after the transition is short for what a decode has lately taken.
    void RequestNextPicture(bool afterTransition = false);
    // Blocks until the picture asked for is ready, so the next
    // picture-starting step will not find it missing.
    void WaitForNextPicture();
    // The next picture is asked for and waits for the transition's end.
    bool NextPictureHeld() const { return m_decoder.held(); }
    // A picture is being decoded right now; ending the show waits for it.
    bool DecodingNow() { return m_decoder.busy(); }
    // Makes a prepared picture the current one.
    void TakePicture(vemra::PreparedPicture&& picture);
    // Once the picture is drawn whole nothing draws from it again: its pixels
    // go and the next picture's decode may start.
    void EndOfTransition();
    void PlacePicture();
    void ScalePicture(int percent);
    void RealizePicturePalette();
    void BuildInfoText(const QString& path);
    // `pictureDrawnWhole`: this tick drew the picture whole, with no
    // transition or at the end of one cut short.
    void DrawInfoText(bool pictureDrawnWhole);
    void StartNextTrack();
    // The track at BgmIndex, or when its file is missing the next entry
    // (in list order) or another draw (in random order) whose file exists;
    // BgmIndex then names it. Empty when no entry's file exists.
    QString NextExistingTrack();
    QString RandomExistingTrack();
    // The index of the entry to show next and a copy of its path.
    std::pair<int, QString> NextImageIndex();

    // The current picture as the screen shows it (built on first use).
    const QImage& PictureImage();
    void DrawPicture(int x, int y);
    // Everything drawn since the last call; the host presents it.
    QRect TakeDirtyArea() { return m_drawing.takeDirtyArea(); }

    // The caption font and colour from the settings.
    void SetCanvasFont();
    SlideshowHost& Host() { return m_host; }

protected:
    SlideshowHost& m_host;

private:
    vemra::PictureDecoder m_decoder;
    // Pictures whose decode ran past its deadline in this show.
    QSet<QString> m_tooSlow;
    vemra::DrawingSurface m_drawing{Surface};
    // The caption is written into a picture once; writing antialiased text
    // over itself on every tick would thicken it.
    bool m_infoInPicture = false;
    // The caption's size in CanvasFont, for the text it was measured for.
    QString m_measuredText;
    QSize m_measuredSize;
    // The caption under the picture as last drawn (empty once the text
    // changed), and the pixels it left.
    QRect m_captionBox;
    QImage m_captionPixels;
};
