#include "slideshow/Timing.h"

SlideTiming ComputeTiming(int jikan, int speed, int KoukaRitu) {
    SlideTiming t;
    t.jikan = jikan >= 90 ? 90 : jikan;
    // A negative period is no timer at all (Qt refuses it and the show stays
    // black): it counts as the missing value 0 does.
    t.speed = speed <= 0 ? 125 : speed;
    // 64-bit intermediate: a huge speed must not overflow into a negative count.
    t.TicksPerImage =
        static_cast<int>((static_cast<long long>(t.speed) + t.jikan * 1000LL - 1) / t.speed);
    const float share = static_cast<float>(KoukaRitu) * static_cast<float>(t.TicksPerImage);
    const double ticks = static_cast<double>(share) / 100.0 + -2.0;
    const int effect = static_cast<int>(ticks);
    t.EffectTicks = effect <= 1 ? 2 : effect;
    return t;
}
