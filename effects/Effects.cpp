/*
 * Draws the transitions that bring a new picture onto the screen, one step per call, and picks
 * which transition to use. A call enters at EffectStep, which passes it by number to a routine;
 * the stripe and shape routines go through two shared helpers that get their geometry from
 * EffectGeometry and copy those parts of the picture's screen copy to the surface. Step 0 has to
 * come first, since it blackens the erase area and, except in effect 7, lays down the start image.
 * Only effect 1 carries state from step to step, in the caller's EffectCells.
 */
#include "effects/Effects.h"

#include "effects/EffectGeometry.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "platform/ImageLimits.h"

#include <algorithm>
#include <cstdlib>

using vemra::DrawingSurface;

namespace {

// Step 0 of every effect but 7: clear, the effect's own set-up, start image.
template <class SetUp>
EffectReport startStep(DrawingSurface& surface, const EffectInput& in, SetUp&& setUp) {
    // The black goes down first because the start image is drawn over it. The set-up runs before
    // that image, so a memory shortage there still leaves the effect ready for its next steps.
    surface.fillBlack(in.erase);
    setUp();
    EffectReport report;
    report.memoryShort = !DrawStartImage(surface, in);
    return report;
}

EffectReport startStep(DrawingSurface& surface, const EffectInput& in) {
    return startStep(surface, in, [] {});
}

// Steps after 0 add only that step's rectangles and keep nothing between calls. The report says
// placed at step 0 too, even if no start image was drawn.
EffectReport stripeEffect(int effect, DrawingSurface& surface, const EffectInput& in) {
    EffectReport report;
    if (in.step == 0) {
        report = startStep(surface, in);
    } else {
        for (const TRect& r :
             vemra::stripeRects(effect, in.width, in.height, in.effectTicks, in.step))
            surface.revealRect(in.picture.display, in.x, in.y, r);
    }
    report.placed = true;
    return report;
}

EffectReport shapeEffect(int effect, DrawingSurface& surface, const EffectInput& in) {
    EffectReport report;
    if (in.step == 0) {
        report = startStep(surface, in);
    } else {
        for (const vemra::ShapeReveal& r : vemra::shapeReveals(
                 effect, in.width, in.height, in.effectTicks, in.x, in.y, in.step)) {
            vemra::SpanRegion clip = r.now.spans();
            // XOR keeps the pixels that lie in just one of the two shapes, so what both share is
            // not copied again. Without an earlier shape the whole of the current one is the clip.
            if (r.before)
                clip = clip.xored(r.before->spans());
            surface.setClip(std::move(clip));
            surface.revealRect(in.picture.display, in.x, in.y, r.reveal);
            // The clip is dropped after each copy so that it does not stay on the surface and
            // limit later drawing.
            surface.clearClip();
        }
    }
    report.placed = true;
    return report;
}

} // namespace

int ChooseEffect(const ScreenSaverSettings& settings) {
    const bool* enabled = settings.effect;
    // With nothing enabled the loop below would never end.
    if (std::none_of(enabled, enabled + 13, [](bool on) { return on; }))
        return 0;
    // Draws again until it hits an enabled effect. With only 2 and 9 enabled, r = 1 returns 2, r =
    // 8 returns 9, and any other r is thrown away.
    for (;;) {
        const int r = platform::nextRandom() % 13;
        if (enabled[r])
            return r + 1;
    }
}

bool WantsStartImage(const ScreenSaverSettings& settings, int screenBitsPerPixel) {
    bool drawsOne = false;
    // Effect 7 rises out of black and never draws one.
    for (int e = 1; e <= 13; ++e)
        drawsOne = drawsOne || (e != 7 && settings.effect[e - 1]);
    return drawsOne && screenBitsPerPixel >= 9 && settings.StartImage != 0 && ImageLoader;
}

// Widening to 64 bits before multiplying keeps the pixel count from overflowing. A 4000 x 3000
// picture held only as a 32-bit display takes 48,000,000 bytes; the copy adds 24,000,000, so
// 72,000,000 is held against the limit.
bool TonedCopyFits(const ShownPicture& picture) {
    // Built in a stream of its own size and read back: two bytes a pixel
    // beside the picture.
    const qint64 pixels = qint64(picture.size().width()) * picture.size().height();
    return picture.heldBytes() + 2 * pixels <= maxDecodedImageBytes();
}

// True means only that memory did not run short; it is also the answer when no start image is
// drawn.
bool DrawStartImage(DrawingSurface& surface, const EffectInput& in) {
    if (in.screenBitsPerPixel < 9)
        return true;
    const int choice = in.startImage;
    if (choice == 0)
        return true;
    const int kind = choice == 5 ? platform::nextRandom() % 5 : choice - 1;
    const Bitmap& grey = in.picture.greyCopy;
    // This way comes before the loader and memory checks, so a copy made ahead needs neither.
    if (!grey.empty()) {
        // Made ahead from the same picture: only its colours change with the tone.
        surface.copyBitmap(grey, in.x, in.y, RetonedColorTable(grey.colorTable(), kind));
        return true;
    }
    if (!ImageLoader)
        return true;
    // Beyond the one-picture limit it is as if memory had run out.
    if (!TonedCopyFits(in.picture))
        return false;
    Bitmap toned;
    bool memoryShort = false;
    const Bitmap source = StartImageSource(in.picture.bitmap, in.picture.display);
    // A failure for another reason than memory draws nothing and still returns true, leaving the
    // transition to start from black.
    if (ImageLoader->MakeTonedCopy(toned, source, kind, &memoryShort))
        surface.copyBitmap(toned, in.x, in.y);
    return !memoryShort;
}

EffectReport EffectStep1(DrawingSurface& surface, const EffectInput& in, EffectCells& cells) {
    if (in.step == 0) {
        return startStep(surface, in, [&] {
            const vemra::CellGrid grid = vemra::cellGridFor(in.width, in.height, in.effectTicks);
            cells.shown = 0;
            cells.cols = grid.cols;
            cells.rows = grid.rows;
            cells.count = grid.count;
            cells.perStep = grid.perStep;
            cells.left.resize(static_cast<size_t>(grid.count));
            for (int n = 0; n < grid.count; ++n)
                cells.left[static_cast<size_t>(n)] = n;
            cells.held = true;
        });
    }
    // Gives the table back once the picture's last tick is reached, drawing nothing: with
    // ticksPerImage at 100, that is step 99 or later.
    if (in.step >= in.ticksPerImage - 1) {
        cells.left.clear();
        cells.left.shrink_to_fit();
        cells.held = false;
        return {};
    }
    // No table is held if step 0 has not run or the table was already given back.
    if (!cells.held)
        return {};
    // Built from the figures saved at step 0, so the numbers in the table still name the same
    // cells.
    const vemra::CellGrid grid{cells.cols, cells.rows, cells.count, cells.perStep};
    // Each step shows perStep of the cells left (the rest at the last one),
    // every cell left equally likely: one draw a cell, and the drawn cell's
    // place in the table goes to the table's last cell.
    std::vector<int>& left = cells.left;
    // The empty check also keeps the modulo below from dividing by zero. With cells 0, 1, 2, 3, 4
    // left and r = 1, cell 1 is shown, 4 takes its place and the table becomes 0, 4, 2, 3.
    for (int i = 0; i < cells.perStep && !left.empty(); ++i) {
        const size_t r = static_cast<size_t>(platform::nextRandom()) % left.size();
        const int cell = left[r];
        left[r] = left.back();
        left.pop_back();
        surface.revealRect(in.picture.display, in.x, in.y, vemra::cellRect(grid, cell));
        ++cells.shown;
    }
    return {};
}

EffectReport EffectStep2(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(2, surface, in);
}
EffectReport EffectStep3(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(3, surface, in);
}
EffectReport EffectStep4(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(4, surface, in);
}
EffectReport EffectStep5(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(5, surface, in);
}
EffectReport EffectStep6(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(6, surface, in);
}

// Returns an empty report at each step, so placed stays false, unlike in the stripe and shape
// effects.
EffectReport EffectStep7(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    // The fade always rises out of black: no start image.
    if (in.step == 0)
        surface.fillBlack(in.erase);
    else
        surface.blendPicture(in.picture.display, in.x, in.y,
                             vemra::fadeOpacity(in.step, in.effectTicks));
    return {};
}

EffectReport EffectStep8(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return stripeEffect(8, surface, in);
}
EffectReport EffectStep9(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return shapeEffect(9, surface, in);
}
EffectReport EffectStep10(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return shapeEffect(10, surface, in);
}
EffectReport EffectStep11(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return shapeEffect(11, surface, in);
}
EffectReport EffectStep12(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return shapeEffect(12, surface, in);
}
EffectReport EffectStep13(DrawingSurface& surface, const EffectInput& in, EffectCells&) {
    return shapeEffect(13, surface, in);
}

EffectReport EffectStep(DrawingSurface& surface, int effectType, const EffectInput& input,
                        EffectCells& cells) {
    // The order matters: effect n must sit at index n - 1, so 9 finds EffectStep9 at index 8.
    static constexpr EffectRoutine routines[13] = {
        EffectStep1,  EffectStep2,  EffectStep3, EffectStep4, EffectStep5,
        EffectStep6,  EffectStep7,  EffectStep8, EffectStep9, EffectStep10,
        EffectStep11, EffectStep12, EffectStep13};
    if (effectType >= 1 && effectType <= 13)
        return routines[effectType - 1](surface, input, cells);
    // Numbers outside 1 to 13, including the 0 ChooseEffect gives when none is enabled, draw
    // nothing here.
    return {};
}
