#pragma once

#include <vector>

namespace vemra {

// Pixels as runs on rows: for each row from `top`, sorted boundaries of
// half-open runs [b0, b1), [b2, b3), ...
struct SpanRegion {
    int top = 0;
    std::vector<std::vector<int>> rows;

    // The pixels in exactly one of the two (even-odd combination).
    SpanRegion xored(const SpanRegion& other) const;
    long long area() const;
    // Row y's runs, empty outside.
    const std::vector<int>& row(int y) const;
};

} // namespace vemra
