#pragma once

#include <QSize>

// The placement rule alone, for a w x h picture on a W x H area: where the
// picture goes and, when a fit mode scales it, the percentage it is scaled to
// (which rounds to 0 for a strip thousands of times longer than the screen
// is wide). `random(n)` draws a number in 0..n-1.
struct Placement {
    int x = 0;
    int y = 0;
    bool fitted = false;
    int scalePercent = 0;
};
template <class Random> Placement PlaceRule(int mode, int W, int H, int w, int h, Random&& random);
int FitPercent(int W, int H, int w, int h);
// The size a picture has after scaling to `percent`, computed as the show
// always has, but never less than a pixel a side: a fit that rounds to 0%
// still shows the picture, as a dot.
QSize ScaledSize(int w, int h, int percent);

template <class Random> Placement PlaceRule(int mode, int W, int H, int w, int h, Random&& random) {
    Placement p;
    const bool fit = mode == 2 || (mode == 3 && !(W >= w && H >= h));
    if (fit) {
        p.fitted = true;
        p.scalePercent = FitPercent(W, H, w, h);
        const QSize s = ScaledSize(w, h, p.scalePercent);
        p.x = (W - s.width()) / 2;
        p.y = (H - s.height()) / 2;
    } else if (mode == 0) {
        p.x = (W - w) / 2;
        p.y = (H - h) / 2;
    } else {
        p.x = W - w > 0 ? random(W - w) : 0;
        p.y = H - h > 0 ? random(H - h) : 0;
    }
    return p;
}
