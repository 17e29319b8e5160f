#include "images/FileExtent.h"

#include "platform/ImageLimits.h"
#include "platform/TextEncoding.h"

#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vemra {

namespace {

constexpr qint64 MiB = qint64(1) << 20;

// Reads forward through a file in blocks, so that walking a structure of
// many small parts costs few system calls.
class Cursor {
public:
    explicit Cursor(QIODevice& file)
        : m_file(file) {}

    qint64 pos() const { return m_pos; }
    // The byte at the cursor, or -1 past the end.
    int peek() {
        if (!fill(1))
            return -1;
        return uchar(m_block[qsizetype(m_pos - m_blockStart)]);
    }
    // `n` bytes at the cursor (n <= 64 KiB), or nullptr past the end.
    const uchar* look(qint64 n) {
        if (!fill(n))
            return nullptr;
        return reinterpret_cast<const uchar*>(m_block.constData()) + (m_pos - m_blockStart);
    }
    void skip(qint64 n) { m_pos += n; }

private:
    bool fill(qint64 n) {
        if (m_pos >= m_blockStart && m_pos + n <= m_blockStart + m_block.size())
            return true;
        if (!m_file.seek(m_pos))
            return false;
        m_blockStart = m_pos;
        m_block = m_file.read(std::max<qint64>(n, 64 * 1024));
        return m_block.size() >= n;
    }

    QIODevice& m_file;
    QByteArray m_block;
    qint64 m_blockStart = 0;
    qint64 m_pos = 0;
};

// A GIF ends at its trailer; its blocks chain by their own lengths, so the
// walk touches only length bytes. Where the chain breaks, the picture data
// ends (the decoder would stop there too).
qint64 gifExtent(Cursor& c, qint64 stopAt, qint64* largest = nullptr) {
    const uchar* head = c.look(13);
    if (!head)
        return -1;
    if (largest)
        *largest =
            qint64(qFromLittleEndian<quint16>(head + 6)) * qFromLittleEndian<quint16>(head + 8);
    c.skip(13);
    if (head[10] & 0x80)
        c.skip(3 * (qint64(1) << ((head[10] & 7) + 1)));
    auto skipSubBlocks = [&] {
        for (int n; (n = c.peek()) > 0 && c.pos() < stopAt;)
            c.skip(n + 1);
        c.skip(1);
    };
    while (c.pos() < stopAt) {
        const int block = c.peek();
        if (block == 0x3B)
            return c.pos() + 1;
        if (block == 0x21) {
            c.skip(2);
            skipSubBlocks();
        } else if (block == 0x2C) {
            const uchar* descriptor = c.look(10);
            if (!descriptor)
                return c.pos();
            const uchar packed = descriptor[9];
            if (largest)
                *largest = std::max(*largest, qint64(qFromLittleEndian<quint16>(descriptor + 5)) *
                                                  qFromLittleEndian<quint16>(descriptor + 7));
            c.skip(10);
            if (packed & 0x80)
                c.skip(3 * (qint64(1) << ((packed & 7) + 1)));
            c.skip(1); // the code size
            skipSubBlocks();
        } else {
            return c.pos();
        }
    }
    return c.pos();
}

// An ISO base-media file is a row of boxes, each saying its size; a box of
// size 0 runs to the end of the file.
qint64 boxesExtent(Cursor& c, qint64 fileSize) {
    while (c.pos() + 8 <= fileSize) {
        const uchar* box = c.look(16);
        if (!box)
            box = c.look(8);
        if (!box)
            break;
        for (int i = 4; i < 8; ++i)
            if (box[i] < 0x20 || box[i] > 0x7E)
                return c.pos();
        qint64 size = qFromBigEndian<quint32>(box);
        if (size == 0)
            return fileSize;
        if (size == 1) {
            if (c.pos() + 16 > fileSize)
                break;
            size = qint64((quint64(qFromBigEndian<quint32>(box + 8)) << 32) |
                          qFromBigEndian<quint32>(box + 12));
        }
        if (size < 8 || size > fileSize - c.pos())
            return fileSize;
        c.skip(size);
    }
    return std::min(c.pos(), fileSize);
}

// JPEG gives no length of its own; its frame header gives the picture's
// size, and no real compressed picture holds more bytes than its pixels.
qint64 jpegExtent(Cursor& c) {
    c.skip(2);
    for (int segments = 0; segments < 4096; ++segments) {
        const uchar* marker = c.look(4);
        if (!marker || marker[0] != 0xFF)
            return -1;
        if (marker[1] == 0xFF) { // fill bytes may come before a marker
            c.skip(1);
            continue;
        }
        const int kind = marker[1];
        const bool frame =
            kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
        if (frame) {
            const uchar* sof = c.look(10);
            if (!sof)
                return -1;
            const qint64 pixels =
                qint64(qFromBigEndian<quint16>(sof + 5)) * qFromBigEndian<quint16>(sof + 7);
            return pixels > 0 ? c.pos() + pixels * std::max<int>(sof[9], 1) : -1;
        }
        if (kind == 0xDA || kind == 0xD9)
            return -1;
        c.skip(2 + qFromBigEndian<quint16>(marker + 2));
    }
    return -1;
}

// What the format's own structure accounts for, or -1 when the head names
// no format with such a rule.
qint64 declaredExtent(QIODevice& file, qint64 fileSize, qint64* largestFrame) {
    Cursor c(file);
    const uchar* h = c.look(52);
    if (!h)
        h = c.look(16);
    if (!h)
        return -1;
    if (qFromBigEndian<quint32>(h) == 0x52494646 &&
        qFromBigEndian<quint32>(h + 8) == 0x57454250) { // "RIFF" ... "WEBP"
        const qint64 riff = qFromLittleEndian<quint32>(h + 4);
        return 8 + riff + (riff & 1);
    }
    if (qFromBigEndian<quint32>(h) == 0x47494638) // "GIF8"
        return gifExtent(c, std::min(fileSize, maxDecodedImageBytes()), largestFrame);
    if (qFromBigEndian<quint32>(h + 4) == 0x66747970) // "ftyp"
        return boxesExtent(c, fileSize);
    if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return jpegExtent(c);
    // A placeable WMF has a 22-byte header before the metafile's own.
    const qint64 wmf = qFromLittleEndian<quint32>(h) == 0x9AC6CDD7 ? 22 : 0;
    if (c.look(wmf + 10)) {
        const uchar* m = c.look(wmf + 10) + wmf;
        if ((qFromLittleEndian<quint16>(m) == 1 || qFromLittleEndian<quint16>(m) == 2) &&
            qFromLittleEndian<quint16>(m + 2) == 9)
            return wmf + 2 * qint64(qFromLittleEndian<quint32>(m + 6));
    }
    if (c.look(52) && qFromLittleEndian<quint32>(h) == 1 &&
        qFromLittleEndian<quint32>(h + 40) == 0x464D4520) // EMR_HEADER, " EMF"
        return qFromLittleEndian<quint32>(h + 48);
    return -1;
}

} // namespace

qint64 BoundedFile::gifLargestFrame() {
    // A walk over the whole file is done once: the extent's walk saw every frame.
    if (m_largestFrame < 0) {
        const qint64 at = pos();
        m_largestFrame = vemra::gifLargestFrame(*this);
        seek(at);
    }
    return m_largestFrame;
}

qint64 gifLargestFrame(QIODevice& file) {
    Cursor c(file);
    const uchar* h = c.look(6);
    if (!h || qFromBigEndian<quint32>(h) != 0x47494638) // "GIF8"
        return 0;
    qint64 largest = 0;
    gifExtent(c, std::min(file.size(), maxDecodedImageBytes()), &largest);
    return largest;
}

qint64 accountedBytes(QIODevice& file, qint64* largestFrame) {
    const qint64 size = file.size();
    // Up to 1 MiB a file is never far beyond what it declares: nothing to walk.
    if (size <= MiB)
        return size;
    const qint64 declared = declaredExtent(file, size, largestFrame);
    file.seek(0);
    if (declared <= 0 || size <= 2 * declared + MiB)
        return size;
    return declared;
}

QString deadlineMessage() {
    return QStringLiteral("the picture took longer than %1 s to decode")
        .arg(decodeDeadlineMs() / 1000.0);
}

PictureFile::~PictureFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PictureFile::open(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray name = encodeFileName(path);
    // Without O_NONBLOCK, opening a named pipe waits for a writer forever.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("no such file")
                                    : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(folder ? QStringLiteral("is a folder") : QStringLiteral("not a regular file"));
    }
    m_fd = fd;
    m_size = st.st_size;
    return true;
}

QByteArray PictureFile::head(qint64 n) const {
    QByteArray out(qsizetype(std::clamp<qint64>(std::min(n, m_size), 0, 1 << 24)),
                   Qt::Uninitialized);
    const qint64 got = readAt(out.data(), out.size(), 0);
    out.truncate(qsizetype(std::max<qint64>(got, 0)));
    return out;
}

qint64 PictureFile::readAt(char* data, qint64 n, qint64 at) const {
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::pread(m_fd, data + done, size_t(n - done), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

BoundedFile::BoundedFile(const PictureFile& file)
    : m_file(file) {}

bool BoundedFile::openBounded(QString* error) {
    m_limit = m_file.size();
    if (!QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_largestFrame = -1;
    m_limit = accountedBytes(*this, &m_largestFrame);
    seek(0);
    // Its size is within one block too: the limit is below that in every process.
    if (m_limit > maxDecodedImageBytes()) {
        if (error)
            *error = QStringLiteral("file too large to read (%1 bytes)").arg(m_limit);
        close();
        return false;
    }
    return true;
}

bool BoundedFile::openWhole() {
    m_limit = m_file.size();
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 BoundedFile::readData(char* data, qint64 maxSize) {
    if (m_file.expired()) {
        setErrorString(deadlineMessage());
        return -1;
    }
    const qint64 n = std::min(maxSize, m_limit - pos());
    return n <= 0 ? 0 : m_file.readAt(data, n, pos());
}

bool readAccountedBytes(const PictureFile& picture, QByteArray& out, QString* error) {
    BoundedFile file(picture);
    if (!file.openBounded(error))
        return false;
    const qint64 n = file.size();
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(n));
    } catch (const std::bad_alloc&) {
        if (error)
            *error = QStringLiteral("not enough memory to read the file (%1 bytes)").arg(n);
        return false;
    }
    qint64 got = 0;
    while (got < n) {
        const qint64 r = file.read(bytes.data() + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    // A file that shrank since it was measured is decoded as far as it goes.
    bytes.truncate(qsizetype(got));
    out = std::move(bytes);
    return true;
}

} // namespace vemra
