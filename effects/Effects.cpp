#include "effects/Effects.h"

#include "effects/EffectGeometry.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "slideshow/Slideshow.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Step 0 of every effect but 7: clear, palette, the effect's own set-up, start image.
template <class SetUp> void startStep(TSlideshow& show, int x, int y, const TRect& erase, SetUp&& setUp) {
    show.FillBlack(erase);
    show.RealizePicturePalette();
    setUp();
    DrawStartImage(show, x, y);
}

void startStep(TSlideshow& show, int x, int y, const TRect& erase) {
    startStep(show, x, y, erase, [] {});
}

void finish(TSlideshow& show, int x, int y) {
    show.LastX = x;
    show.LastY = y;
}

void stripeEffect(int effect, TSlideshow& show, int x, int y, int c, const TRect& erase) {
    if (c == 0) {
        startStep(show, x, y, erase);
    } else {
        show.RealizePicturePalette();
        for (const TRect& r : StripeRects(effect, show.ImgWidth, show.ImgHeight, show.EffectTicks, c))
            show.RevealRect(x, y, r);
    }
    finish(show, x, y);
}

void shapeEffect(int effect, TSlideshow& show, int x, int y, int c, const TRect& erase) {
    if (c == 0) {
        startStep(show, x, y, erase);
    } else {
        show.RealizePicturePalette();
        for (const ShapeReveal& r : ShapeReveals(effect, show.ImgWidth, show.ImgHeight, show.EffectTicks, x, y, c)) {
            SpanRegion clip = r.now.spans();
            if (r.before)
                clip = clip.xored(r.before->spans());
            show.SetClip(std::move(clip));
            show.RevealRect(x, y, r.reveal);
            show.ClearClip();
        }
    }
    finish(show, x, y);
}

} // namespace

int ChooseEffect(TSlideshow& show) {
    const bool* enabled = show.ScreenSaverSettings.effect;
    if (std::none_of(enabled, enabled + 13, [](bool on) { return on; }))
        return 0;
    for (;;) {
        const int r = platform::nextRandom() % 13;
        if (enabled[r])
            return r + 1;
    }
}

bool WantsStartImage(const TSlideshow& show) {
    bool drawsOne = false;
    // Effect 7 rises out of black and never draws one.
    for (int e = 1; e <= 13; ++e)
        drawsOne = drawsOne || (e != 7 && show.ScreenSaverSettings.effect[e - 1]);
    return drawsOne && show.ScreenBitsPerPixel >= 9 && show.ScreenSaverSettings.StartImage != 0 && ImageLoader;
}

void DrawStartImage(TSlideshow& show, int x, int y) {
    if (show.ScreenBitsPerPixel < 9)
        return;
    const int choice = show.ScreenSaverSettings.StartImage;
    if (choice == 0)
        return;
    const int kind = choice == 5 ? platform::nextRandom() % 5 : choice - 1;
    const Bitmap& grey = show.Image1.greyCopy;
    if (!grey.empty()) {
        // Made ahead from the same picture: only its colours change with the tone.
        show.CopyBitmap(grey, x, y, RetonedColorTable(grey.colorTable(), kind));
        return;
    }
    if (!ImageLoader)
        return;
    Bitmap toned;
    bool memoryShort = false;
    const Bitmap source = StartImageSource(show.Image1.bitmap, show.PictureImage());
    if (ImageLoader->MakeTonedCopy(toned, source, kind, &memoryShort))
        show.CopyBitmap(toned, x, y);
    else if (memoryShort)
        show.Host().ShowMemoryMessage();
}

void EffectStep1(TSlideshow& show, int x, int y, int c, TRect erase) {
    if (c == 0) {
        startStep(show, x, y, erase, [&] {
            const CellGrid grid = CellGridFor(show.ImgWidth, show.ImgHeight, show.EffectTicks);
            show.CellsShown = 0;
            show.CellCols = grid.cols;
            show.CellRows = grid.rows;
            show.CellCount = grid.count;
            show.CellsPerStep = grid.perStep;
            show.CellsLeft.resize(static_cast<size_t>(grid.count));
            for (int n = 0; n < grid.count; ++n)
                show.CellsLeft[static_cast<size_t>(n)] = n;
            show.CellMarksHeld = true;
        });
        return;
    }
    if (c >= show.TicksPerImage - 1) {
        show.CellsLeft.clear();
        show.CellsLeft.shrink_to_fit();
        show.CellMarksHeld = false;
        return;
    }
    if (!show.CellMarksHeld)
        return;
    show.RealizePicturePalette();
    const CellGrid grid{show.CellCols, show.CellRows, show.CellCount, show.CellsPerStep};
    // Each step shows CellsPerStep of the cells left (the rest at the last
    // one), every cell left equally likely: one draw a cell, and the drawn
    // cell's place in the table goes to the table's last cell.
    std::vector<int>& left = show.CellsLeft;
    for (int i = 0; i < show.CellsPerStep && !left.empty(); ++i) {
        const size_t r = static_cast<size_t>(platform::nextRandom()) % left.size();
        const int cell = left[r];
        left[r] = left.back();
        left.pop_back();
        show.RevealRect(x, y, CellRect(grid, cell));
        ++show.CellsShown;
    }
}

void EffectStep2(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(2, show, x, y, c, erase);
}
void EffectStep3(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(3, show, x, y, c, erase);
}
void EffectStep4(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(4, show, x, y, c, erase);
}
void EffectStep5(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(5, show, x, y, c, erase);
}
void EffectStep6(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(6, show, x, y, c, erase);
}

void EffectStep7(TSlideshow& show, int x, int y, int c, TRect erase) {
    // The fade always rises out of black: no start image.
    if (c == 0) {
        show.FillBlack(erase);
        show.RealizePicturePalette();
        return;
    }
    show.RealizePicturePalette();
    show.BlendPicture(x, y, FadeOpacity(c, show.EffectTicks));
}

void EffectStep8(TSlideshow& show, int x, int y, int c, TRect erase) {
    stripeEffect(8, show, x, y, c, erase);
}
void EffectStep9(TSlideshow& show, int x, int y, int c, TRect erase) {
    shapeEffect(9, show, x, y, c, erase);
}
void EffectStep10(TSlideshow& show, int x, int y, int c, TRect erase) {
    shapeEffect(10, show, x, y, c, erase);
}
void EffectStep11(TSlideshow& show, int x, int y, int c, TRect erase) {
    shapeEffect(11, show, x, y, c, erase);
}
void EffectStep12(TSlideshow& show, int x, int y, int c, TRect erase) {
    shapeEffect(12, show, x, y, c, erase);
}
void EffectStep13(TSlideshow& show, int x, int y, int c, TRect erase) {
    shapeEffect(13, show, x, y, c, erase);
}

void EffectStep(TSlideshow& show, int effectType, int x, int y, int step, TRect erase) {
    using Routine = void (*)(TSlideshow&, int, int, int, TRect);
    static constexpr Routine routines[13] = {EffectStep1,  EffectStep2,  EffectStep3, EffectStep4,  EffectStep5,
                                             EffectStep6,  EffectStep7,  EffectStep8, EffectStep9,  EffectStep10,
                                             EffectStep11, EffectStep12, EffectStep13};
    if (effectType >= 1 && effectType <= 13)
        routines[effectType - 1](show, x, y, step, erase);
}
