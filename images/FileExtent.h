#pragma once

// How much of a picture file its decoder is given. A video, a disk image or
// a file of zeros can carry a picture's name or first bytes; a decoder that
// scans or reads to the end would then read gigabytes (WebP's reads the
// whole file into memory, GIF's scans it for frames). So the bytes a format
// accounts for are worked out from its own structure, cheaply, and the
// decoder sees no more; a file the limit of one picture cannot hold is
// refused before anything is read.
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

namespace vemra {

// The bytes of `file` (open, any position) its format accounts for: a
// WebP's RIFF size, a GIF's blocks up to its trailer, an ISO base-media
// (HEIF) file's top-level boxes, a metafile's declared size. The whole file
// when its head names none of these, or when the file is not far beyond
// the declared size (up to twice it plus 1 MiB): a slightly wrong size field
// or a few trailing bytes change nothing for real pictures.
qint64 accountedBytes(QIODevice& file);

// A read-only view of the accounted bytes of a file, for decoders that take
// a device: reads and seeks end where the accounted bytes end.
class BoundedFile : public QIODevice {
public:
    explicit BoundedFile(const QString& path);
    // Opens the file and works out its extent; false with `error` when it
    // cannot be opened or is larger than one picture may be.
    bool openBounded(QString* error);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_limit; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_limit = 0;
};

// The accounted bytes of a file, read into memory (not mapped: a file
// truncated while it is being decoded must not bring the program down).
// False with `error` when the file cannot be read or is too large.
bool readAccountedBytes(const QString& path, QByteArray& out, QString* error);

} // namespace vemra
