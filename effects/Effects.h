#pragma once

#include "platform/Rect.h"

class TSlideshow;

// The transition of a new picture: one of the enabled effects 1 to 13, 0 for
// none (the picture is then drawn whole on its first tick).
int ChooseEffect(TSlideshow& show);

// Draws stage `step` of effect `effectType` for the current picture placed at
// (x, y); on step 0 it clears `erase` and lays down the start image. This is
// the one place the slideshow reaches the effects through.
void EffectStep(TSlideshow& show, int effectType, int x, int y, int step, TRect erase);
