/*
 * Builds pixel shapes row by row and combines them. Boundaries collect in one shared array; endRow
 * closes a row by recording the array's length, and row() cuts that slice back out for xored.
 */
#include "platform/SpanRegion.h"

#include <algorithm>

namespace vemra {

void SpanRegion::endRow() {
    // The first row also needs its starting offset, so n rows leave n + 1 entries.
    if (m_starts.empty())
        m_starts.push_back(0);
    m_starts.push_back(int(m_bounds.size()));
}

std::span<const int> SpanRegion::row(int y) const {
    // Widened first, so subtracting a negative top cannot overflow.
    const long long i = static_cast<long long>(y) - m_top;
    if (i < 0 || i >= rowCount())
        return {};
    return std::span<const int>(m_bounds).subspan(
        size_t(m_starts[size_t(i)]), size_t(m_starts[size_t(i) + 1] - m_starts[size_t(i)]));
}

long long SpanRegion::area() const {
    long long sum = 0;
    // Pairing straight across rows relies on every row holding an even number of boundaries.
    for (size_t i = 0; i + 1 < m_bounds.size(); i += 2)
        sum += m_bounds[i + 1] - m_bounds[i];
    return sum;
}

SpanRegion SpanRegion::xored(const SpanRegion& other) const {
    if (rowCount() == 0)
        return other;
    if (other.rowCount() == 0)
        return *this;
    SpanRegion out(std::min(m_top, other.m_top));
    const int bottom = std::max(m_top + rowCount(), other.m_top + other.rowCount());
    out.m_bounds.reserve(m_bounds.size() + other.m_bounds.size());
    out.m_starts.reserve(size_t(bottom - out.m_top) + 1);
    for (int y = out.m_top; y < bottom; ++y) {
        // Boundaries of both, merged; a boundary both share cancels out.
        const std::span<const int> a = row(y), b = other.row(y);
        size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            // [0, 4) with [4, 6) drops the shared 4 and leaves [0, 6).
            if (j == b.size() || (i < a.size() && a[i] < b[j])) {
                out.m_bounds.push_back(a[i++]);
            } else if (i == a.size() || b[j] < a[i]) {
                out.m_bounds.push_back(b[j++]);
            } else {
                ++i;
                ++j;
            }
        }
        // Closed even when empty, so a gap between the two shapes keeps later rows at their y.
        out.endRow();
    }
    return out;
}

} // namespace vemra
