#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only names with this infix are ever taken for ours: a user's "ImgSlst1.lst.bak"
// or "Vemra64.ini.201901" beside the file is the user's, whatever it looks like.
const QString kInfix = QStringLiteral(".vemra-writing-");
constexpr int kRandomLetters = 6;

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closing can report a failed write-back (NFS); the caller sees it.
    bool close() {
        if (m_fd < 0)
            return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 || errno == EINTR;
    }

private:
    int m_fd;
};

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString systemError(int code) {
    return qt_error_string(code);
}

// The file a link (or a chain of links) names: the target is replaced, the
// link stays a link. A dangling link is written through, as a new file.
QString followLinks(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.absoluteFilePath();
}

// What every temporary of `targetName` starts with.
QString temporaryPrefix(const QString& targetName) {
    return QLatin1Char('.') + targetName + kInfix;
}

QString temporaryName(const QString& targetName) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = temporaryPrefix(targetName);
    for (int i = 0; i < kRandomLetters; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
    return name;
}

// A write killed between making its named temporary and renaming it leaves
// the temporary behind; the next write of the same file takes it away, so
// none piles up. A write running at this very moment in another process
// would lose its temporary and report a failed save, leaving the file whole.
void removeLeftTemporaries(QDir folder, const QString& targetName) {
    const QStringList candidates =
        folder.entryList({temporaryPrefix(targetName) + QLatin1Char('*')},
                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : candidates)
        if (isWriteTemporaryOf(name, targetName))
            folder.remove(name);
}

bool writeAll(int fd, const QByteArray& bytes, int* code) {
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write the disk has room for only in part returns short
            // without an error; the write of the rest then fails and says why.
            *code = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// The replaced file's permissions, owner and group go to its replacement: a
// save by root (sudo, a root-run host) must leave the user able to save again.
// An owner this process may not give is left as made, as any editor does.
void keepOwnership(int fd, const struct stat& old) {
    struct stat made {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, uid_t(-1), old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

struct Writer {
    QString target;     // the file replaced (links followed)
    QString folderPath; // its folder
    QString fileName;   // its name
    QString* error;

    bool fail(const QString& what) const {
        if (error)
            *error = QStringLiteral("%1: %2").arg(target, what);
        return false;
    }

    bool failInFolder(int code) const {
        if (error)
            *error = QStringLiteral("%1: フォルダ %2 にファイルを作れません (%3)")
                         .arg(target, folderPath, systemError(code));
        return false;
    }

    // Where no file can be made beside it: the old file's own blocks take the
    // new bytes. This gives up the all-or-nothing replace: a kill or a power
    // cut in the middle leaves part old and part new. Room is asked for first,
    // so a full disk fails before anything is overwritten.
    bool writeInPlace(const QByteArray& bytes) const {
        Descriptor fd(::open(encoded(target).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid())
            return fail(systemError(errno));
        if (!bytes.isEmpty()) {
            const int room = ::posix_fallocate(fd.get(), 0, bytes.size());
            if (room != 0 && room != EOPNOTSUPP && room != EINVAL)
                return fail(systemError(room));
        }
        int code = 0;
        if (!writeAll(fd.get(), bytes, &code))
            return fail(systemError(code));
        if (::ftruncate(fd.get(), bytes.size()) != 0 || ::fsync(fd.get()) != 0 || !fd.close())
            return fail(systemError(errno));
        return true;
    }

    bool write(const QByteArray& bytes) const {
        struct stat old {};
        const bool replacing = ::stat(encoded(target).constData(), &old) == 0;
        if (replacing && !S_ISREG(old.st_mode))
            return fail(S_ISDIR(old.st_mode) ? QStringLiteral("フォルダです")
                                             : QStringLiteral("通常のファイルではありません"));
        // A file the user made read-only stays as it is, as an editor leaves it.
        if (replacing && ::access(encoded(target).constData(), W_OK) != 0)
            return fail(systemError(errno));
        removeLeftTemporaries(QDir(folderPath), fileName);

        // Unnamed first: a kill before it is linked leaves nothing behind at
        // all. File systems without unnamed files, and a machine without
        // /proc to link one through, get a named one.
        int code = 0;
        for (const bool unnamed : {true, false}) {
            QString named;
            Descriptor fd = makeTemporary(unnamed, &named, &code);
            if (!fd.valid()) {
                if (unnamed && code != EACCES && code != EPERM && code != EROFS && code != ENOENT)
                    continue;
                break;
            }
            if (!writeAll(fd.get(), bytes, &code))
                return discard(named, code);
            if (replacing)
                keepOwnership(fd.get(), old);
            if (::fsync(fd.get()) != 0)
                return discard(named, errno);
            if (unnamed && !linkUnnamed(fd.get(), &named, &code)) {
                if (code == EEXIST)
                    return fail(systemError(code));
                continue;
            }
            if (!fd.close())
                return discard(named, errno);
            if (::rename(encoded(joinedPath(named)).constData(), encoded(target).constData()) != 0)
                return discard(named, errno);
            return true;
        }
        if ((code == EACCES || code == EPERM) && replacing)
            return writeInPlace(bytes);
        // The folder is what the user must put right (its permissions, its
        // mount, or its being there at all): the message names it.
        if (code == EACCES || code == EPERM || code == EROFS || code == ENOENT)
            return failInFolder(code);
        return fail(systemError(code));
    }

    // An open temporary in the file's folder; `named` gets its name unless
    // it is unnamed.
    Descriptor makeTemporary(bool unnamed, QString* named, int* code) const {
        if (unnamed) {
            Descriptor fd(
                ::open(encoded(folderPath).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            *code = fd.valid() ? 0 : errno;
            return fd;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            *named = temporaryName(fileName);
            Descriptor fd(::open(encoded(joinedPath(*named)).constData(),
                                 O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666));
            *code = fd.valid() ? 0 : errno;
            if (*code != EEXIST) {
                if (!fd.valid())
                    named->clear();
                return fd;
            }
        }
        named->clear();
        return Descriptor();
    }

    // Gives an unnamed file a name of ours, to be renamed over the file:
    // only a kill between the two leaves that name behind.
    bool linkUnnamed(int fd, QString* named, int* code) const {
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate = temporaryName(fileName);
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD,
                         encoded(joinedPath(candidate)).constData(), AT_SYMLINK_FOLLOW) == 0) {
                *named = candidate;
                return true;
            }
            *code = errno;
            if (*code != EEXIST)
                return false;
        }
        return false;
    }

    bool discard(const QString& named, int code) const {
        if (!named.isEmpty())
            ::unlink(encoded(joinedPath(named)).constData());
        return fail(systemError(code));
    }

    QString joinedPath(const QString& name) const { return folderPath + QLatin1Char('/') + name; }
};

} // namespace

bool isWriteTemporaryOf(const QString& fileName, const QString& targetName) {
    const QString prefix = temporaryPrefix(targetName);
    if (fileName.size() != prefix.size() + kRandomLetters || !fileName.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo target(followLinks(path));
    const Writer writer{target.absoluteFilePath(), target.absolutePath(), target.fileName(), error};
    return writer.write(bytes);
}

void FilesBeforeSave::remember(const QString& path) {
    // A dangling link is written through: what a save makes is its target.
    const QString target = followLinks(path);
    for (const Before& b : m_files)
        if (b.path == target)
            return;
    Before before{target, false, false, {}};
    struct stat st {};
    before.existed = ::lstat(encoded(before.path).constData(), &st) == 0;
    if (before.existed && S_ISREG(st.st_mode)) {
        QFile file(before.path);
        if (file.open(QIODevice::ReadOnly)) {
            before.bytes = file.readAll();
            before.known = file.error() == QFileDevice::NoError;
        }
    }
    m_files << before;
}

void FilesBeforeSave::putBack() const {
    for (const Before& b : m_files) {
        if (b.known)
            writeFileAtomically(b.path, b.bytes);
        else if (!b.existed)
            QFile::remove(b.path);
    }
}
