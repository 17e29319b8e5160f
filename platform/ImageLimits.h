#pragma once

#include <QtGlobal>

// The most memory one picture may take at any moment of its decoding and
// showing, derived from the machine's memory: an eighth of it, at least
// 1 GiB and at most 8 GiB (1 GiB in a 32-bit process, a quarter of its
// address space). VEMRA_PICTURE_MEMORY_MB may set it lower (tests do), never
// higher. Pictures over it are refused before decoding, so a file that claims
// absurd dimensions cannot exhaust memory, while large real photos still load.
qint64 maxDecodedImageBytes();

// How long one picture may take to decode: 10 seconds, or less by
// VEMRA_DECODE_DEADLINE_MS. A decode still running then is abandoned.
int decodeDeadlineMs();

// The deadline of one decode, from its construction. It counts the
// processor time of this process, not the clock: a machine busy with other
// work (a build, a sanitizer, a second show) must not cut a real picture
// short, while a file that keeps a decoder computing reaches it as surely.
// A decoder that waits instead (a file on a share that stopped answering)
// meets a bound on the clock six times as long (at least 10 s, however
// short the deadline is set).
class DecodeDeadline {
public:
    DecodeDeadline();
    // One that never passes.
    static DecodeDeadline never();
    bool expired() const;
    // Time spent waiting on something else (memory another picture holds)
    // is not the decode's: `cpuNs` and `wallMs` of it are added.
    void excuse(qint64 cpuNs, qint64 wallMs);
    // This process's processor time so far.
    static qint64 processorNs();

private:
    qint64 m_cpuEndNs = 0;
    qint64 m_wallEndMs = 0;
    bool m_never = false;
};

// True when a w x h picture at `bitsPerPixel` fits the limit above (and its
// dimensions are positive).
bool imageFitsLimit(qint64 w, qint64 h, int bitsPerPixel);

// True when `bytes` can be one QByteArray or QImage in this process: in a
// 32-bit process sizes are 32-bit signed, and a larger size would wrap.
bool fitsOneBlock(qint64 bytes);

// Asks the system to back a picture-sized block of memory with large pages
// where it can: the first touch of a fresh 4K picture then takes a dozen page
// faults instead of six thousand. A hint only; nothing changes where the
// system does not offer them.
void adviseLargePages(void* memory, qint64 bytes);
