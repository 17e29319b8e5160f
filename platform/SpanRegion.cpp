#include "platform/SpanRegion.h"

#include <algorithm>

namespace vemra {

const std::vector<int>& SpanRegion::row(int y) const {
    static const std::vector<int> none;
    const long long i = static_cast<long long>(y) - top;
    return i >= 0 && i < static_cast<long long>(rows.size()) ? rows[size_t(i)] : none;
}

long long SpanRegion::area() const {
    long long sum = 0;
    for (const std::vector<int>& r : rows)
        for (size_t i = 0; i + 1 < r.size(); i += 2)
            sum += r[i + 1] - r[i];
    return sum;
}

SpanRegion SpanRegion::xored(const SpanRegion& other) const {
    if (rows.empty())
        return other;
    if (other.rows.empty())
        return *this;
    SpanRegion out;
    out.top = std::min(top, other.top);
    const int bottom = std::max(top + int(rows.size()), other.top + int(other.rows.size()));
    out.rows.resize(size_t(bottom - out.top));
    for (int y = out.top; y < bottom; ++y) {
        // Boundaries of both, merged; a boundary both share cancels out.
        const std::vector<int>& a = row(y);
        const std::vector<int>& b = other.row(y);
        std::vector<int>& merged = out.rows[size_t(y - out.top)];
        merged.reserve(a.size() + b.size());
        size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            if (j == b.size() || (i < a.size() && a[i] < b[j])) {
                merged.push_back(a[i++]);
            } else if (i == a.size() || b[j] < a[i]) {
                merged.push_back(b[j++]);
            } else {
                ++i;
                ++j;
            }
        }
    }
    return out;
}

} // namespace vemra
