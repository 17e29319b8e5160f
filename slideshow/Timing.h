#pragma once

// How many ticks a picture stays and on how many of them its transition runs.
struct SlideTiming {
    int jikan = 5;   // seconds a picture stays, after the cap at 90
    int speed = 125; // timer period in milliseconds, 0 or less replaced by 125
    int TicksPerImage = 0;
    int EffectTicks = 0; // the transition runs while StepNo <= EffectTicks; at least 2
};

// Caps jikan at 90, replaces a speed of 0 or less by 125, and derives the tick
// counts: TicksPerImage covers jikan seconds in whole ticks, EffectTicks is
// KoukaRitu percent of them less two, computed in single precision as the
// show has always done so the counts stay the same.
SlideTiming ComputeTiming(int jikan, int speed, int KoukaRitu);
