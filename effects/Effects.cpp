#include "effects/Effects.h"

#include "slideshow/Slideshow.h"

int ChooseEffect(TSlideshow& show) {
    // The transitions are not in this build yet: every picture is drawn whole.
    Q_UNUSED(show);
    return 0;
}

void EffectStep(TSlideshow& show, int effectType, int x, int y, int step, TRect erase) {
    Q_UNUSED(effectType);
    Q_UNUSED(x);
    Q_UNUSED(y);
    if (step == 0)
        show.FillBlack(erase);
}
