#pragma once

// A rectangle as (left, top, right, bottom) with right and bottom exclusive,
// the way the slideshow's placement and erase areas are computed.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};
