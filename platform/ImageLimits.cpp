#include "platform/ImageLimits.h"

#include <QString>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

qint64 maxDecodedImageBytes() {
    static const qint64 limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGE_SIZE);
        const qint64 memory = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
        constexpr qint64 GiB = qint64(1) << 30;
        // A 32-bit process has 4 GiB of addresses for everything it holds:
        // one picture gets at most a quarter, whatever the machine has.
        constexpr qint64 addresses =
            sizeof(void*) >= 8 ? std::numeric_limits<qint64>::max() : 4 * GiB;
        const qint64 machine = std::min(std::clamp(memory / 8, GiB, 8 * GiB), addresses / 4);
        bool set = false;
        const qint64 lower = qEnvironmentVariable("VEMRA_PICTURE_MEMORY_MB").toLongLong(&set);
        return set && lower > 0 ? std::min(machine, lower << 20) : machine;
    }();
    return limit;
}

int decodeDeadlineMs() {
    static const int deadline = [] {
        bool set = false;
        const int lower = qEnvironmentVariableIntValue("VEMRA_DECODE_DEADLINE_MS", &set);
        return set && lower > 0 ? std::min(lower, 10000) : 10000;
    }();
    return deadline;
}

namespace {
qint64 wallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
} // namespace

qint64 DecodeDeadline::processorNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

DecodeDeadline::DecodeDeadline()
    : m_cpuEndNs(processorNs() + qint64(decodeDeadlineMs()) * 1000000)
    , m_wallEndMs(wallMs() + std::max<qint64>(qint64(decodeDeadlineMs()) * 6, 10000)) {}

DecodeDeadline DecodeDeadline::never() {
    DecodeDeadline d;
    d.m_never = true;
    return d;
}

bool DecodeDeadline::expired() const {
    return !m_never && (processorNs() >= m_cpuEndNs || wallMs() >= m_wallEndMs);
}

void DecodeDeadline::excuse(qint64 cpuNs, qint64 ms) {
    m_cpuEndNs += cpuNs;
    m_wallEndMs += ms;
}

bool imageFitsLimit(qint64 w, qint64 h, int bitsPerPixel) {
    if (w <= 0 || h <= 0 || bitsPerPixel <= 0)
        return false;
    // Rows are padded to whole 32-bit words in every layout used here.
    if (w > (qint64(1) << 31) || h > (qint64(1) << 31))
        return false;
    const qint64 rowBytes = (w * bitsPerPixel + 31) / 32 * 4;
    return rowBytes <= maxDecodedImageBytes() / h;
}

bool fitsOneBlock(qint64 bytes) {
    // Room for the container's own header within the size type.
    return bytes >= 0 && bytes <= qint64(std::numeric_limits<qsizetype>::max()) - 64;
}

void adviseLargePages(void* memory, qint64 bytes) {
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the block: advice beyond it would reach
    // memory the block does not own.
    constexpr quintptr large = quintptr(2) << 20;
    const quintptr begin = (quintptr(memory) + large - 1) & ~(large - 1);
    const quintptr end = (quintptr(memory) + quintptr(bytes)) & ~(large - 1);
    if (bytes > 0 && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
#else
    Q_UNUSED(memory);
    Q_UNUSED(bytes);
#endif
}
