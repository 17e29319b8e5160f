#pragma once

// How much of a picture file its decoder is given. A video, a disk image or
// a file of zeros can carry a picture's name or first bytes; a decoder that
// scans or reads to the end would then read gigabytes (WebP's reads the
// whole file into memory, GIF's scans it for frames). So the bytes a format
// accounts for are worked out from its own structure, cheaply, and the
// decoder sees no more; a file the limit of one picture cannot hold is
// refused before anything is read.
#include "platform/ImageLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

namespace vemra {

// Asked by a decoder once it knows the most memory it will hold at any one
// moment; false refuses the picture, `error` saying why. It may wait for
// memory held elsewhere to be let go.
using MemoryRoom = std::function<bool(qint64 peakBytes, QString& error)>;

// Why a decode that ran past its deadline failed.
QString deadlineMessage();

// A picture file, opened once for all its readers: the name is looked up
// once, so a file swapped for a named pipe or a device between a check and
// a second open cannot block or feed a reader. It is opened without
// waiting and kept only when it is a regular file. It carries the load's
// deadline: reads through a BoundedFile fail once it has passed, which ends
// any decoder that reads as it goes.
class PictureFile {
public:
    PictureFile() = default;
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // False with `error` when the path names no readable regular file.
    bool open(const QString& path, QString* error);
    qint64 size() const { return m_size; }
    // Up to `n` bytes from the start.
    QByteArray head(qint64 n) const;
    // Up to `n` bytes at `at`; -1 on a read error.
    qint64 readAt(char* data, qint64 n, qint64 at) const;

    void setDeadline(DecodeDeadline deadline) { m_deadline = deadline; }
    DecodeDeadline& deadline() { return m_deadline; }
    bool expired() const { return m_deadline.expired(); }

private:
    int m_fd = -1;
    qint64 m_size = 0;
    DecodeDeadline m_deadline = DecodeDeadline::never();
};

// The bytes of `file` (open, any position) its format accounts for: a
// WebP's RIFF size, a GIF's blocks up to its trailer, an ISO base-media
// (HEIF) file's top-level boxes, a metafile's declared size. The whole file
// when its head names none of these, or when the file is not far beyond
// the declared size (up to twice it plus 1 MiB): a slightly wrong size field
// or a few trailing bytes change nothing for real pictures.
// With `largestFrame`, a GIF walked to its end gives the pixels of its
// largest frame there too (untouched for a file not walked).
qint64 accountedBytes(QIODevice& file, qint64* largestFrame = nullptr);

// The pixels of the largest frame of the GIF open in `file` (of its logical
// screen when that is larger): a decoder works through every pixel of a
// frame, whatever part of it the screen shows. 0 when it is no GIF.
qint64 gifLargestFrame(QIODevice& file);

// A read-only view of the accounted bytes of a picture file, for decoders
// that take a device: reads and seeks end where the accounted bytes end, and
// reads fail once the file's deadline has passed. Each view has its own
// position; any number may read one file.
class BoundedFile : public QIODevice {
public:
    explicit BoundedFile(const PictureFile& file);
    // Works out the file's extent; false with `error` when it is larger than
    // one picture may be.
    bool openBounded(QString* error);
    // The whole file, for a reader that works out its own extent.
    bool openWhole();
    // As vemra::gifLargestFrame, from the walk of openBounded where it had one.
    qint64 gifLargestFrame();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_limit; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const PictureFile& m_file;
    qint64 m_limit = 0;
    qint64 m_largestFrame = -1;
};

// The accounted bytes of a file, read into memory (not mapped: a file
// truncated while it is being decoded must not bring the program down).
// False with `error` when the file cannot be read or is too large.
bool readAccountedBytes(const PictureFile& file, QByteArray& out, QString* error);

} // namespace vemra
