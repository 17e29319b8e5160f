#pragma once

#include "platform/Rect.h"

class TSlideshow;

// The transition of a new picture: one of the enabled effects 1 to 13 drawn
// at random, 0 when none is enabled (the picture is then drawn whole).
int ChooseEffect(TSlideshow& show);

// Draws stage `step` of effect `effectType` for the current picture placed at
// (x, y); on step 0 it clears `erase` and lays down the start image. This is
// the one place the slideshow reaches the effects through.
void EffectStep(TSlideshow& show, int effectType, int x, int y, int step, TRect erase);

// Whether a start image may be drawn under a new picture: some effect that
// draws one is enabled, the settings choose one and the screen shows it.
bool WantsStartImage(const TSlideshow& show);

// The start image under a transition: nothing, or a toned copy of the picture
// as the settings choose, at (x, y).
void DrawStartImage(TSlideshow& show, int x, int y);

// One routine per effect, all with the same arguments: the picture's place,
// the step (0 to EffectTicks) and the area to clear at step 0.
void EffectStep1(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep2(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep3(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep4(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep5(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep6(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep7(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep8(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep9(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep10(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep11(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep12(TSlideshow& show, int x, int y, int c, TRect erase);
void EffectStep13(TSlideshow& show, int x, int y, int c, TRect erase);
