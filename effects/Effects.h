#pragma once

#include "platform/Bitmap.h"
#include "platform/DrawingSurface.h"
#include "platform/Rect.h"
#include "settings/SettingsStore.h"

#include <QImage>

#include <vector>

// The current picture. `display` is the copy the screen is drawn from (RGB32,
// any transparency laid over black, which is what the window holds under a
// new picture). A 24- or 32-bit picture is held once, as `display` alone,
// once that is made; any other keeps `bitmap` too, in the pixel format its
// file gave it: an indexed one for its colour table and to be scaled pixel
// for pixel, a 16-bit one for its start image (none is toned from 16 bits).
struct ShownPicture {
    Bitmap bitmap;
    QImage display;
    // A grey toned copy of the picture, made ahead, from which the start image
    // is drawn in any tone; empty when none was made.
    Bitmap greyCopy;
    // The size the picture had when its pixels were let go.
    QSize releasedSize;

    QSize size() const {
        if (!display.isNull())
            return display.size();
        return bitmap.empty() ? releasedSize : QSize(bitmap.width(), bitmap.height());
    }
    // Lets the pixels go once nothing will draw from them again; the size
    // stays, since the caption is placed by it.
    // The bytes its pixels hold.
    qint64 heldBytes() const {
        return display.sizeInBytes() + (bitmap.empty() ? 0 : bitmap.image().sizeInBytes()) +
               (greyCopy.empty() ? 0 : greyCopy.image().sizeInBytes());
    }
    void releasePixels() {
        releasedSize = size();
        bitmap.clear();
        display = QImage();
        greyCopy.clear();
    }
};

// What a step of an effect reads: the picture, its place and size, the step
// (0 to effectTicks) and the area to clear at step 0.
struct EffectInput {
    // Its screen copy `display` is built before the first step.
    const ShownPicture& picture;
    int x = 0;
    int y = 0;
    int step = 0;
    int width = 0;
    int height = 0;
    int effectTicks = 0;
    int ticksPerImage = 0;
    TRect erase;
    // Which start image the settings choose (0 none, 1 to 4 a tone, 5 any)
    // and the screen's depth, below which none is drawn.
    int startImage = 0;
    int screenBitsPerPixel = 32;
};

// Effect 1's cells not yet shown, kept from step 0 to the end of the
// transition. A table of the cells left, from which each step draws, stands
// in for marks of the cells shown: drawing among marks until an unshown cell
// comes up takes millions of draws on a 4K picture's last steps.
struct EffectCells {
    std::vector<int> left;
    bool held = false;
    int cols = 0;
    int rows = 0;
    int count = 0;
    int perStep = 0;
    int shown = 0;
};

// What a step tells the show back.
struct EffectReport {
    // The step drew the picture at its place, which becomes the last place drawn.
    bool placed = false;
    // A start image could not be made for want of memory.
    bool memoryShort = false;
};

// The transition of a new picture: one of the enabled effects 1 to 13 drawn
// at random, 0 when none is enabled (the picture is then drawn whole).
int ChooseEffect(const ScreenSaverSettings& settings);

// Draws stage `input.step` of effect `effectType`; on step 0 it clears the
// erase area and lays down the start image. This is the one place the
// slideshow reaches the effects through.
EffectReport EffectStep(vemra::DrawingSurface& surface, int effectType, const EffectInput& input,
                        EffectCells& cells);

// Whether a start image may be drawn under a new picture: some effect that
// draws one is enabled, the settings choose one and the screen shows it.
bool WantsStartImage(const ScreenSaverSettings& settings, int screenBitsPerPixel);

// A toned copy of the picture, made beside it, stays within the one-picture
// memory limit.
bool TonedCopyFits(const ShownPicture& picture);

// The start image under a transition: nothing, or a toned copy of the picture
// as the settings choose, at the picture's place. False when memory for it
// could not be had, or would pass the one-picture limit.
bool DrawStartImage(vemra::DrawingSurface& surface, const EffectInput& input);

// One routine per effect, all with the same arguments.
using EffectRoutine = EffectReport (*)(vemra::DrawingSurface&, const EffectInput&, EffectCells&);
EffectReport EffectStep1(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep2(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep3(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep4(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep5(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep6(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep7(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep8(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep9(vemra::DrawingSurface& surface, const EffectInput& input,
                         EffectCells& cells);
EffectReport EffectStep10(vemra::DrawingSurface& surface, const EffectInput& input,
                          EffectCells& cells);
EffectReport EffectStep11(vemra::DrawingSurface& surface, const EffectInput& input,
                          EffectCells& cells);
EffectReport EffectStep12(vemra::DrawingSurface& surface, const EffectInput& input,
                          EffectCells& cells);
EffectReport EffectStep13(vemra::DrawingSurface& surface, const EffectInput& input,
                          EffectCells& cells);
