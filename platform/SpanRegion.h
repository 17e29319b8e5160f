#pragma once

#include <span>
#include <vector>

namespace vemra {

// Pixels as runs on rows: for each row from `top`, sorted boundaries of
// half-open runs [b0, b1), [b2, b3), ... All rows share one array: a shape
// is made and combined on every step of an effect, and an array per row
// cost more in allocations than the effect's drawing.
class SpanRegion {
public:
    int top() const { return m_top; }
    int rowCount() const { return m_starts.empty() ? 0 : int(m_starts.size()) - 1; }
    // Row y's runs, empty outside.
    std::span<const int> row(int y) const;

    // The pixels in exactly one of the two (even-odd combination).
    SpanRegion xored(const SpanRegion& other) const;
    long long area() const;

    // Made row by row, from `top` down: each row's boundaries pushed (in
    // order) onto bounds() between endRow calls.
    SpanRegion() = default;
    explicit SpanRegion(int top)
        : m_top(top) {}
    std::vector<int>& bounds() { return m_bounds; }
    void endRow();

private:
    int m_top = 0;
    std::vector<int> m_bounds;
    std::vector<int> m_starts; // row i's boundaries are m_starts[i] .. m_starts[i + 1]
};

} // namespace vemra
