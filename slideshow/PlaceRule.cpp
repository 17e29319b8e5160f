/*
 * Fits a picture through a whole percentage, so sizes come out approximate: 3000 wide on 1000
 * gives 33%, then 990 pixels.
 */
#include "slideshow/PlaceRule.h"

int FitPercent(int W, int H, int w, int h) {
    const float sx = w != 0 ? static_cast<float>(W) / static_cast<float>(w) : 1.0f;
    const float sy = h != 0 ? static_cast<float>(H) / static_cast<float>(h) : 1.0f;
    float s = sx < sy ? sx : sy;
    // An area with no width or height counts as 100%.
    if (s == 0.0f)
        s = 1.0f;
    const float percent = s * 100.0f;
    return static_cast<int>(static_cast<double>(percent) + 0.5);
}

QSize ScaledSize(int w, int h, int percent) {
    const float c = static_cast<float>(percent) / 100.0f;
    // The casts drop fractions: 5 pixels at 50% become 2.
    return QSize(static_cast<int>(static_cast<float>(w) * c),
                 static_cast<int>(static_cast<float>(h) * c))
        .expandedTo(QSize(1, 1));
}
